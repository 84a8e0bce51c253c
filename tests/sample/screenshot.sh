#!/bin/sh
# Takes a picture of the X window named NAME on the display into PICTURE and
# then writes "WIDTH HEIGHT COLOURS" of the picture (or "failed: ..." and the
# reason) into RESULT. The test program that asks for it runs under Wine, which
# starts a Unix program but cannot wait for it, so it waits for RESULT.
#   screenshot.sh NAME PICTURE RESULT
set -u
name=$1 picture=$2 result=$3
rm -f "$result"
if out=$(import -window "$name" "$picture.part.png" 2>&1) && mv "$picture.part.png" "$picture" &&
  out=$(identify -format '%w %h %k' "$picture" 2>&1); then
  echo "$out" >"$result.part"
else
  echo "failed: $out" | tr '\n' ' ' >"$result.part"
fi
mv "$result.part" "$result"
