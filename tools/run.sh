#!/usr/bin/env bash
# Builds Pimbra, installs Pimbra.vst3 into ~/.vst3 and plays it in the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only configures the build folder when PIMBRA_RUN_CONFIGURE_ONLY is 1 (a test checks the configuration).
configure_only=${PIMBRA_RUN_CONFIGURE_ONLY:-0}

if [ "$configure_only" != 1 ]; then
    bash tools/install-dependencies.sh
fi

# This is the bundle a user runs, so JUCE's assertions are off: a host that does something the framework
# flags would otherwise find the assertion's text in its log. The tests keep theirs live in their own folder.
build_dir=${PIMBRA_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DPIMBRA_LIVE_ASSERTIONS=OFF

if [ "$configure_only" = 1 ]; then
    exit 0
fi

cmake --build "$build_dir" -j "$(nproc)" --target Pimbra_VST3 PimbraHost

bundle="$build_dir/Pimbra_artefacts/Release/VST3/Pimbra.vst3"
install_dir="$HOME/.vst3"
mkdir -p "$install_dir"
rm -rf "$install_dir/Pimbra.vst3"
cp -R "$bundle" "$install_dir/"
echo "Installed $install_dir/Pimbra.vst3"

# Two bars of the factory groove "Four on the Floor" at 120 BPM, handed to the plug-in as a saved song
# state would be. Extra options pass through, e.g. --project tools/demo-project.json or a saved project file.
"$build_dir/tools/PimbraHost" "$install_dir/Pimbra.vst3" \
    --tempo 120 --sample-rate 48000 --block-size 512 --bars 2 \
    --pattern "Four on the Floor" "$@"
