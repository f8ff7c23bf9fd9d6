#!/bin/sh
# Checks the reference compressed files and the corpus against the checksums
# shipped with them (corpus-x4, which is built, not kept, is checked by the
# golden tests through its compressed file).
#   checksums.sh DATA_DIR
set -eu
data=$1
cd "$data/golden"
sha256sum --check --quiet SHA256SUMS
cd "$data/corpus"
grep -v ' corpus-x4$' "$data/golden/SHA256SUMS.inputs" | sha256sum --check --quiet
echo "reference files and corpus match their checksums"
