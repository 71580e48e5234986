#!/usr/bin/env bash
# The Debian package, end to end, on this machine:
#   1. scripts/package builds it without npm (checked: its version, its dependencies, nothing in it
#      that names the source or build folder), and lintian finds no error or warning in it;
#   2. apt-get installs it;
#   3. the installed program prints its version and takes a screenshot on a new data folder while
#      the source and build folders are out of its reach (a mount namespace of its own with empty
#      folders mounted over them): it finds its resources and fonts under the prefix, and draws
#      what the build's own program drew;
#   4. desktop-file-validate and appstreamcli check the menu entry and the metainfo (its screenshots
#      installed at the sizes it gives, its licence the copyright file's); the man page names every
#      option of --help;
#   5. apt-get removes it, and nothing it installed stays.
# Usage: package_test.sh SOURCE_DIR VERSION [BUILD_DIR...] (the build folders to hide besides the
# package's own). Exits 77 (skipped) without root, apt-get and unshare, or when krymobile is
# already installed here (the test would replace and then remove it).
set -euo pipefail
top=$1
version=$2
shift 2
hide=("$top" "$@")
id=io.github.krymobile.Krymobile

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step_start=$SECONDS
step() {
  echo "== $* (at ${SECONDS}s)"
}

[[ $(id -u) -eq 0 ]] || skip "needs root: it installs the package on this machine with apt-get"
command -v apt-get >/dev/null && command -v dpkg-query >/dev/null || skip "needs apt-get and dpkg (a Debian system)"
command -v unshare >/dev/null || skip "needs unshare (util-linux) to hide the source and build folders"
unshare -m true 2>/dev/null || skip "cannot make a mount namespace here (unshare -m), to hide the source and build folders"
if [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' krymobile 2>/dev/null || true)" == i* ]]; then
  skip "krymobile is already installed on this machine; remove it first (apt-get remove krymobile)"
fi

scratch=$(mktemp -d /tmp/kry-package-XXXXXX)
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then
    apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=600 krymobile >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

step "1. build the package"
# At the lowest priority: the suite's other tests run beside this one, and the package's optimised
# build (most of this test's time) takes the cores they leave idle while they wait for their peers
# and timers, instead of holding cores of its own. The package needs nothing from npm: an npm that
# only notes it was called stands first on the PATH.
mkdir "$scratch/bin"
printf '#!/bin/sh\ntouch "%s/npm-called"\nexit 1\n' "$scratch" >"$scratch/bin/npm"
chmod +x "$scratch/bin/npm"
deb=$(PATH="$scratch/bin:$PATH" nice -n 19 "$top/scripts/package" | tail -n 1)
[[ ! -e "$scratch/npm-called" ]] || fail "scripts/package ran npm"
[[ -f "$deb" && "$deb" == */krymobile_"${version}"_*.deb ]] || fail "scripts/package made no krymobile_${version}_*.deb: '$deb'"
[[ $(dpkg-deb -f "$deb" Package) == krymobile ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version), program $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Linked (from dpkg-shlibdeps), opened at run time, and the fonts.
for want in libc6 libsdl2- libsdl2-ttf- libsdl2-image- libopenal1 libsqlite3-0 libavutil libswscale \
  libavformat libavcodec libcurl4 libzbar0 libssl3 fonts-liberation2 fonts-wqy-microhei; do
  [[ ", $depends" == *", $want"* ]] || fail "the package does not depend on $want"
done
# Nothing in the package names the checkout (no link into it, no path of it in any file).
mkdir "$scratch/contents"
dpkg-deb -x "$deb" "$scratch/contents"
if links=$(find "$scratch/contents" -type l -lname "$top*" | grep .); then
  fail "links into the source tree: $links"
fi
for dir in "${hide[@]}"; do
  if named=$(grep -rl --fixed-strings "$dir" "$scratch/contents"); then
    fail "files that name $dir: $named"
  fi
done
# The package's own paths, and which of them this machine already had (shared folders such as
# /usr/share/applications stay after removal; everything else must go).
mapfile -t paths < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
preexisting=()
for p in "${paths[@]}"; do
  [[ -e "$p" ]] && preexisting+=("$p")
done
[[ ! -e /usr/share/krymobile ]] || fail "/usr/share/krymobile exists before the install"
# lintian: no error and no warning (it can't run as root without saying so; that line is no tag).
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup installs it)"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 || {
  cat "$scratch/lintian.txt"
  fail "lintian found errors or warnings in the package"
}
cat "$scratch/lintian.txt"

step "2. install it with apt-get"
installed=1
apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$deb" >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log"
  fail "apt-get install $deb"
}
[[ -x /usr/bin/krymobile ]] || fail "no /usr/bin/krymobile"

step "3. run the installed program with the source and build folders out of reach"
mkdir -p "$scratch/user/home" "$scratch/user/data"
cat >"$scratch/run.sh" <<'EOF'
set -eu
scratch=$1
shift
for dir in "$@"; do
  # A folder below one already hidden is gone with it.
  [ -d "$dir" ] || continue
  mount -t tmpfs -o size=1m,mode=0700 krymobile-test-hidden "$dir"
done
for dir in "$@"; do
  if [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    echo "$dir is still reachable" >&2
    exit 3
  fi
done
cd "$scratch"
export HOME="$scratch/user/home" XDG_DATA_HOME="$scratch/user/data"
unset KRYMOBILE_HOME KRYMOBILE_RESOURCES KRY_VERBOSE KRY_FONT_DIR KRY_FALLBACK_FONT DISPLAY WAYLAND_DISPLAY
krymobile --version >"$scratch/version.txt"
krymobile --help >"$scratch/help.txt"
krymobile --headless --screenshot "$scratch/shot.png" >"$scratch/shot.txt" 2>"$scratch/shot.err"
EOF
unshare -m sh "$scratch/run.sh" "$scratch" "${hide[@]}" || {
  cat "$scratch/shot.err" 2>/dev/null || true
  fail "the installed program in a namespace without the checkout"
}
[[ $(cat "$scratch/version.txt") == "krymobile $version" ]] || fail "--version printed '$(cat "$scratch/version.txt")'"
[[ $(cat "$scratch/shot.txt") == "screenshot $scratch/shot.png" ]] || fail "the screenshot run printed '$(cat "$scratch/shot.txt")'"
[[ -s "$scratch/shot.png" ]] || fail "no screenshot"
# Its data went to $XDG_DATA_HOME/krymobile.
[[ -f "$scratch/user/data/krymobile/Documents/AppInfo1.1.sqlite" ]] || fail "no data under \$XDG_DATA_HOME/krymobile"
[[ ! -e "$scratch/user/home/.local/share/krymobile" ]] || fail "data under ~/.local/share although XDG_DATA_HOME is set"
# What it drew is what the build's program drew on a new data folder (the screenshot the package
# ships): the same texts, pictures and fonts.
cmp -s "$scratch/shot.png" /usr/share/krymobile/screenshots/devices.png ||
  fail "the installed program's screenshot differs from the build's ($scratch/shot.png; stderr: $(cat "$scratch/shot.err"))"
if grep -qi "cannot\|missing\|not found" "$scratch/shot.err"; then
  fail "the installed program complained: $(cat "$scratch/shot.err")"
fi

step "4. validate the menu entry, the metainfo and the man page"
desktop-file-validate "/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release entry for $version"
# Each screenshot the metainfo names is installed, at the size it gives.
while read -r width height shot; do
  [[ -f /usr/share/krymobile/$shot ]] || fail "the metainfo's $shot is not installed"
  file "/usr/share/krymobile/$shot" | grep -q "PNG image data, $width x $height" ||
    fail "$shot is not $width x $height: $(file "/usr/share/krymobile/$shot")"
done < <(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/\(screenshots/[a-z-]*\.png\)</image>.*|\1 \2 \3|p' \
  "/usr/share/metainfo/$id.metainfo.xml")
[[ $(grep -c '<image type="source"' "/usr/share/metainfo/$id.metainfo.xml") -ge 2 ]] || fail "fewer than two screenshots"
# The metainfo's licence is the one the copyright file gives.
license=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "/usr/share/metainfo/$id.metainfo.xml")
[[ -n "$license" ]] || fail "the metainfo has no project_license"
grep -qx "License: $license" /usr/share/doc/krymobile/copyright ||
  fail "the copyright file does not give the metainfo's licence $license"
[[ -f "/usr/share/icons/hicolor/scalable/apps/$id.svg" ]] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $icon"
done
man_page=$(gzip -dc /usr/share/man/man1/krymobile.1.gz)
for opt in $(grep -o -- '--[a-z-]*' "$scratch/help.txt" | sort -u); do
  [[ "$man_page" == *"${opt//-/\\-}"* ]] || fail "the man page does not describe $opt"
done

step "5. remove it"
apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=600 krymobile >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log"
  fail "apt-get remove krymobile"
}
installed=0
for p in "${paths[@]}"; do
  [[ -e "$p" ]] || continue
  was=0
  for q in "${preexisting[@]}"; do
    [[ "$p" == "$q" ]] && was=1 && break
  done
  [[ $was -eq 1 ]] || fail "$p is still there after removal"
done
[[ ! -e /usr/share/krymobile && ! -e /usr/bin/krymobile ]] || fail "the program's files are still there"
echo "package test passed in $((SECONDS - step_start))s"
