#!/usr/bin/env python3
"""The speech-to-text contract served by a real recogniser: pocketsphinx (US English, a grammar of the
spoken digits) on the WAV given with -f; the words it hears become one transcript entry with a token per
word, written to "<-of>.json"."""
import json
import os
import subprocess
import sys
import tempfile

GRAMMAR = """#JSGF V1.0;
grammar digits;
public <digits> = ( one | two | three | four | five | six | seven | eight | nine | zero | oh )+ ;
"""


def main():
    args = sys.argv[1:]
    value = lambda flag: args[args.index(flag) + 1]
    with tempfile.TemporaryDirectory() as folder:
        grammar = os.path.join(folder, "digits.jsgf")
        with open(grammar, "w") as f:
            f.write(GRAMMAR)
        sys.stderr.write("whisper_full: progress = 50%\n")
        heard = subprocess.run(["pocketsphinx_continuous", "-infile", value("-f"), "-time", "yes",
                                "-logfn", "/dev/null", "-jsgf", grammar],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    tokens = []
    for line in heard.stdout.splitlines():
        parts = line.split()
        if len(parts) != 4 or parts[0].startswith(("<", "(")):
            continue
        tokens.append({"text": " " + parts[0],
                       "offsets": {"from": round(float(parts[1]) * 1000), "to": round(float(parts[2]) * 1000)}})
    entries = []
    if tokens:
        entries.append({"offsets": {"from": tokens[0]["offsets"]["from"], "to": tokens[-1]["offsets"]["to"]},
                        "text": "".join(t["text"] for t in tokens), "tokens": tokens})
    with open(value("-of") + ".json", "w") as f:
        json.dump({"transcription": entries}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
