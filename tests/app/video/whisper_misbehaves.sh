#!/bin/sh
# A speech-to-text program that breaks its contract as WHISPER_MISBEHAVE says:
#   hang        a progress line, then waits for ever on a command it started
#   leave       starts a command that holds the error output open, and exits at once
#   flood       8 MiB of error output in short lines, then fails
#   flood-line  8 MiB of error output without a line end, then fails
#   zero-link   its transcript is a link to /dev/zero
#   fifo        its transcript is a FIFO
#   huge        its transcript is a (sparse) file of 100 MiB
# Every process id it makes is appended to WHISPER_MISBEHAVE_PIDS before anything else happens.
out=
while [ $# -gt 0 ]; do
  [ "$1" = "-of" ] && out=$2
  shift
done
echo $$ >> "$WHISPER_MISBEHAVE_PIDS"
case "$WHISPER_MISBEHAVE" in
  hang)
    sleep 100000 &
    echo $! >> "$WHISPER_MISBEHAVE_PIDS"
    echo "progress = 10%" >&2
    wait ;;
  leave)
    sleep 100000 &
    echo $! >> "$WHISPER_MISBEHAVE_PIDS"
    echo "progress = 10%" >&2 ;;
  flood)
    head -c 8388608 /dev/zero | tr '\0' 'x' | fold -w 100 >&2
    exit 1 ;;
  flood-line)
    head -c 8388608 /dev/zero | tr '\0' 'x' >&2
    exit 1 ;;
  zero-link) ln -s /dev/zero "$out.json" ;;
  fifo) mkfifo "$out.json" ;;
  huge) truncate -s 100M "$out.json" ;;
esac
exit 0
