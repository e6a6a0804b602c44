#!/usr/bin/env bash
# Installs what building and testing Pimbra needs on Debian, skipping what is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    clang-14 libclang-rt-14-dev
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-openssl-dev libssl-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev libxtst-dev
    libgl-dev libasound2-dev
    xvfb xauth fonts-dejavu-core openbox
    locales
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

sudo_prefix=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_prefix=(sudo)
fi

if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo_prefix[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_prefix[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The name tests run under locales whose case folding differs from the C locale's (Turkish dotted and dotless i,
# German); they skip a locale that is not there, so make them.
for locale_name in tr_TR de_DE; do
    if ! locale -a 2>/dev/null | grep -qix "${locale_name}.utf-\?8"; then
        "${sudo_prefix[@]}" localedef -i "$locale_name" -c -f UTF-8 "${locale_name}.UTF-8" || true
    fi
done
