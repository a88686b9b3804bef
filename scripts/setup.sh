#!/usr/bin/env bash
# Installs the Debian packages that building (and, with --test, testing) needs,
# only those that are missing.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libespeak-ng-dev espeak-ng-data
          libpulse-dev libsndfile1-dev libsoxr-dev libxcb1-dev fonts-ipafont-gothic libmecab-dev mecab-ipadic-utf8 kanjidic
          libuchardet-dev libwayland-dev libglib2.0-dev unicode-cldr-core)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev xvfb xauth xdotool xclip trayer pulseaudio pulseaudio-utils openbox
             pipewire pipewire-pulse wireplumber dbus-daemon python3
             imagemagick sox x11-utils desktop-file-utils appstream espeak-ng procps dpkg-dev file
             sway xwayland wl-clipboard qt6-wayland
             dbus-daemon dbus-bin python3-dbus python3-gi libglib2.0-bin clang libclang-rt-14-dev man-db lintian
             open-jtalk open-jtalk-mecab-naist-jdic hts-voice-nitech-jp-atr503-m001
             gnome-settings-daemon-common)
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo

# The natural Japanese voice (hts-voice-nitech-jp-atr503-m001) is in Debian's
# contrib area: the tests need it, so the test set-up adds contrib to the
# Debian sources (once) where it is not there yet.
if [[ "${1:-}" == "--test" ]]; then
  for sources in /etc/apt/sources.list.d/debian.sources; do
    [[ -f "$sources" ]] || continue
    if grep -q '^Components:' "$sources" && grep '^Components:' "$sources" | grep -qv contrib; then
      $SUDO sed -i '/^Components:/{/contrib/!s/$/ contrib/}' "$sources"
    fi
  done
  if [[ -f /etc/apt/sources.list ]] && grep -Eq '^deb .* main' /etc/apt/sources.list &&
     grep -E '^deb .* main' /etc/apt/sources.list | grep -qv contrib; then
    $SUDO sed -i -E '/^deb .* main/{/contrib/!s/$/ contrib/}' /etc/apt/sources.list
  fi
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
