#!/usr/bin/env bash
# sign_archive.sh ARCHIVE KEY: signs a launcher UI archive (a zip) in place
# with the PEM private key, as the launcher checks it: the signature covers
# the archive up to its comment's length field; the comment is "zipsign:"
# and the signature in Base64.
set -euo pipefail
archive=$1
key=$2
head -c -2 "$archive" > "$archive.part"
comment="zipsign:$(openssl dgst -sha256 -sign "$key" "$archive.part" | openssl base64 -A)"
length=${#comment}
{
  cat "$archive.part"
  printf "\\x$(printf %02x $((length & 255)))\\x$(printf %02x $((length >> 8)))"
  printf '%s' "$comment"
} > "$archive"
rm "$archive.part"
