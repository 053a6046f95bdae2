#!/bin/sh
# Seeds for the engine's fuzz harness: a generated model, a trained
# vocabulary, a shortlist, a Zstandard frame and some text, each behind the
# byte that picks its reader. Usage: fuzz_seeds.sh CORPUS PYTHON SOURCE_DIR
set -e
out=$1
python=$2
src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
seed() { { printf "\\$(printf %03o "$1")"; cat "$2"; } > "$out/$3"; }
for i in 1 2 3 4 5 6 7 8 9 10; do echo "the cat sat on the mat. Der Hund lief. 猫がいた。"; done > "$work/corpus"
spm_train --minloglevel=2 --input="$work/corpus" --model_prefix="$work/v" --vocab_size=40 \
  --hard_vocab_limit=false >/dev/null 2>&1
n=$(spm_export_vocab --model="$work/v.model" | wc -l)
"$python" "$src/tests/pemlox/make_model.py" "$work/m" --vocab "$n" --eos 2 --kind int8 --dim 8 --ffn 8 \
  --enc 1 --dec 1 --shortlist 2
seed 0 "$work/m/model.bin" model
seed 1 "$work/v.model" vocab
seed 2 "$work/m/lex.bin" lex
zstd -q -c "$work/corpus" > "$work/z" && seed 3 "$work/z" zstd
printf 'dim-emb: 16\nHi.  How are you?\n\n\xe4\xbb\x8a\xe6\x97\xa5\xe3\x80\x82' > "$work/t" && seed 4 "$work/t" text
