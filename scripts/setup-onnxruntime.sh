#!/usr/bin/env bash
# Puts ONNX Runtime's shared library (linux-x64) at resources/ai/lib/libonnxruntime.so, taken from
# the npm package onnxruntime-node with its install scripts disabled. Does nothing when the file is
# there already.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=1.31.1
dest="$here/../resources/ai/lib/libonnxruntime.so"
[ -f "$dest" ] && exit 0
[ "$(uname -m)" = x86_64 ] || { echo "setup-onnxruntime: only linux-x64 is packaged; skipped"; exit 0; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && npm pack --ignore-scripts --silent "onnxruntime-node@$version" >/dev/null)
tar -xzf "$scratch"/onnxruntime-node-$version.tgz -C "$scratch" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
mkdir -p "$(dirname "$dest")"
cp "$scratch"/package/bin/napi-v6/linux/x64/libonnxruntime.so.1 "$dest.tmp"
mv "$dest.tmp" "$dest"
echo "setup-onnxruntime: installed $dest"
