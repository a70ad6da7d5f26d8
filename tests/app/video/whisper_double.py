#!/usr/bin/env python3
"""A stand-in for the speech-to-text program that keeps its contract: the arguments, progress lines on
standard error, the exit code and the JSON transcript at "<-of>.json".

Driven by the JSON file named in WHISPER_DOUBLE_SCRIPT:
  {"progress": [lines for stderr], "transcript": object or null (no file), "raw": text written instead,
   "fail": text (stderr, exit 1), "refuse_dtw": text (stderr, exit 1 while -dtw is given)}
Each run appends its argument list as one JSON line to WHISPER_DOUBLE_LOG, and copies the input WAV to
WHISPER_DOUBLE_KEEP when that is set.
"""
import json
import os
import shutil
import sys


def main():
    args = sys.argv[1:]
    with open(os.environ["WHISPER_DOUBLE_SCRIPT"]) as f:
        script = json.load(f)
    with open(os.environ["WHISPER_DOUBLE_LOG"], "a") as log:
        log.write(json.dumps(args) + "\n")
    value = lambda flag: args[args.index(flag) + 1] if flag in args else None
    if os.environ.get("WHISPER_DOUBLE_KEEP"):
        shutil.copyfile(value("-f"), os.environ["WHISPER_DOUBLE_KEEP"])
    if "-dtw" in args and script.get("refuse_dtw"):
        sys.stderr.write(script["refuse_dtw"] + "\n")
        return 1
    for line in script.get("progress", []):
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    if script.get("fail"):
        sys.stderr.write(script["fail"] + "\n")
        return 1
    out = value("-of") + ".json"
    if "raw" in script:
        with open(out, "w") as f:
            f.write(script["raw"])
    elif script.get("transcript") is not None:
        with open(out, "w") as f:
            json.dump(script["transcript"], f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
