#!/bin/sh
# Fails when a program holds the name of a test switch: usage
# no_test_switches.sh base/test_switches.cpp PROGRAM.
set -eu
names=$(grep -o '"VARNEL_[A-Z0-9_]*"' "$1" | tr -d '"')
[ -n "$names" ] || { echo "no test switch names found in $1"; exit 1; }
found=""
for n in $names; do
  if grep -q -a -F "$n" "$2"; then found="$found $n"; fi
done
if [ -n "$found" ]; then
  echo "$2 reads test switches in a build without them:$found"
  exit 1
fi
