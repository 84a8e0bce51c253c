#!/bin/sh
# Takes a picture of the X window named NAME into PICTURE, and then writes
# "WIDTH HEIGHT COLOURS" of it (or "failed: " and the reason) into RESULT,
# and after that line the number of colours in each REGION of the picture
# (WxH+X+Y, in its pixels), one a line.
#   screenshot.sh NAME PICTURE RESULT [REGION...]
# The test program that asks for it runs under Wine, which starts a Unix
# program but cannot wait for it, so it waits for RESULT. Wine hands a window's
# drawing to the display a little after the window has drawn it, so pictures
# are taken until two in a row are the same.
set -u
name=$1 picture=$2 result=$3
shift 3
rm -f "$result"
part=$picture.part.png
last="" sig="" out="the picture did not settle"
ok=false
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
  if ! out=$(import -window "$name" "$part" 2>&1) || ! out=$(identify -format '%#' "$part" 2>&1); then
    break
  fi
  sig=$out
  out="the picture did not settle"
  if [ "$sig" = "$last" ]; then
    ok=true
    break
  fi
  last=$sig
  sleep 0.1
done
if $ok && mv "$part" "$picture" && out=$(identify -format '%w %h %k' "$picture" 2>&1); then
  echo "$out" >"$result.part"
  for region in "$@"; do
    convert "$picture" -crop "$region" +repage -format '%k\n' info: >>"$result.part" 2>&1 || echo "failed" >>"$result.part"
  done
else
  rm -f "$part"
  echo "failed: $out" | tr '\n' ' ' >"$result.part"
fi
mv "$result.part" "$result"
