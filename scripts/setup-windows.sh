#!/usr/bin/env bash
# Builds, once, what the Windows build of the program links against: Qt 6.4.2 (qtbase with
# the modules the program uses, Serial Port, Charts) and libxlsxwriter, cross-compiled with
# MinGW-w64 into a cache outside the tree. A later run finds the cache complete and stops.
#
#   scripts/setup-windows.sh [--modules-dir DIR] [--work-dir DIR] [--jobs N]
#
#   ORVEK_QT_WIN          the cache (default ~/.cache/orvekdata/qt-6.4.2-mingw64)
#   ORVEK_QT_MODULES_DIR  as --modules-dir: a folder with the qtserialport/ and qtcharts/
#                         source trees of 6.4.2, for machines that cannot download them
#   ORVEK_QT_WIN_WORK     as --work-dir: sources and build trees (default /tmp/qtwin-work)
#   ORVEK_JOBS            as --jobs (default 2)
#
# qtbase and libxlsxwriter come from Debian's source packages; Debian does not ship the
# sources of the other two modules as tarballs, hence --modules-dir or Qt's archive.
set -euo pipefail

qt_version=6.4.2
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${ORVEK_QT_WIN:-$HOME/.cache/orvekdata/qt-$qt_version-mingw64}
work=${ORVEK_QT_WIN_WORK:-/tmp/qtwin-work}
modules_dir=${ORVEK_QT_MODULES_DIR:-}
jobs=${ORVEK_JOBS:-2}
triple=x86_64-w64-mingw32

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}

while (($#)); do
  case $1 in
  --modules-dir) modules_dir=$2 && shift 2 ;;
  --modules-dir=*) modules_dir=${1#*=} && shift ;;
  --work-dir) work=$2 && shift 2 ;;
  --work-dir=*) work=${1#*=} && shift ;;
  --jobs) jobs=$2 && shift 2 ;;
  --jobs=*) jobs=${1#*=} && shift ;;
  -h | --help) usage && exit 0 ;;
  *) echo "setup-windows.sh: unknown argument: $1" >&2 && usage >&2 && exit 2 ;;
  esac
done

fail() {
  echo "setup-windows.sh: $*" >&2
  exit 1
}

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (setup.sh in a second shell) holds the lock for a while; wait for it.
apt_get() {
  $sudo apt-get -o DPkg::Lock::Timeout=900 "$@"
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep "install ok installed" >/dev/null
}

install_packages() {
  local packages=(
    g++-mingw-w64-x86-64-posix wine64 wine nsis
    cmake ninja-build perl python3 pkg-config dpkg-dev xz-utils curl
    # For SQLite's single-file source.
    gcc make tcl
    # The host's Qt of the same version supplies moc, rcc and uic to the cross build, and
    # lrelease and the toolkit's Russian texts to the program's.
    qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-translations-l10n
  )
  local missing=() p updated=0
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  # zlib for libxlsxwriter; where Debian lacks it, Qt's bundled copy is used instead.
  if ! installed libz-mingw-w64-dev; then
    apt_get update -qq && updated=1
    if apt-cache show libz-mingw-w64-dev >/dev/null 2>&1; then
      missing+=(libz-mingw-w64-dev)
    fi
  fi
  ((${#missing[@]} == 0)) && return 0
  echo "Installing: ${missing[*]}"
  ((updated)) || apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# Adds deb-src beside every Debian deb entry, in one-line lists and in deb822 .sources
# files alike. Entries of other vendors stay as they are: their servers may have no
# source indexes, and a failing index would fail the update.
add_deb_src() {
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  shopt -s nullglob
  files+=(/etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  ((${#files[@]})) || fail "no APT sources list found"
  $sudo python3 - "${files[@]}" <<'EOF'
import re, shutil, sys

def debian(uri):
    return "debian" in uri

for path in sys.argv[1:]:
    text = open(path).read()
    if path.endswith(".sources"):
        stanzas = re.split(r"(\n\s*\n)", text)
        for i in range(0, len(stanzas), 2):
            st = stanzas[i]
            types = re.search(r"^Types:[ \t]*(.*)$", st, re.M)
            uris = re.search(r"^URIs:[ \t]*(.*)$", st, re.M)
            enabled = re.search(r"^Enabled:[ \t]*no\b", st, re.M | re.I)
            if not types or not uris or enabled:
                continue
            kinds = types.group(1).split()
            if "deb" in kinds and "deb-src" not in kinds and debian(uris.group(1)):
                st = st[:types.end(1)] + " deb-src" + st[types.end(1):]
                stanzas[i] = st
        new = "".join(stanzas)
    else:
        lines = text.splitlines(keepends=True)
        have = {l.strip()[len("deb-src"):].strip() for l in lines
                if l.strip().startswith("deb-src ")}
        out = []
        for l in lines:
            out.append(l)
            m = re.match(r"\s*deb\s+(.*\S)\s*$", l)
            if m and debian(m.group(1)) and m.group(1) not in have:
                out.append("deb-src " + m.group(1) + "\n")
        new = "".join(out)
    if new != text:
        shutil.copy2(path, path + ".orvek-bak")
        open(path, "w").write(new)
        print("Added deb-src to " + path)
EOF
}

# The binary entries must still be there when apt-get update runs: an update with only
# deb-src entries drops the lists of installable packages.
has_deb_entries() {
  grep -hqE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null ||
    grep -hqE '^Types:.*\bdeb\b([^-]|$)' /etc/apt/sources.list.d/*.sources 2>/dev/null
}

debian_source() {
  local package=$1
  {
    fetch_source "$package"
  } >&2
  local dirs=("$work/src/$package"/*/debian)
  [[ -d ${dirs[0]} ]] || fail "apt-get source $package unpacked nothing"
  dirname "${dirs[0]}"
}

fetch_source() {
  local package=$1
  if ! apt-cache showsrc "$package" 2>/dev/null | grep '^Package:' >/dev/null; then
    add_deb_src
    has_deb_entries || fail "the APT sources list has no deb entries left; not updating"
    apt_get update -qq
    apt-cache showsrc "$package" 2>/dev/null | grep '^Package:' >/dev/null ||
      fail "no source package $package in the APT sources"
  fi
  mkdir -p "$work/src/$package"
  (
    cd "$work/src/$package"
    local dirs=(*/debian)
    if [[ ! -d ${dirs[0]} ]]; then
      apt_get source -qq "$package" >/dev/null
    fi
  )
}

module_version() {
  sed -n 's/^set(QT_REPO_MODULE_VERSION "\(.*\)")/\1/p' "$1/.cmake.conf" 2>/dev/null
}

# Prints the folder holding qtserialport/ and qtcharts/ of the right version.
module_sources() {
  local m v
  if [[ -n $modules_dir ]]; then
    for m in qtserialport qtcharts; do
      [[ -f $modules_dir/$m/CMakeLists.txt ]] || fail "$modules_dir/$m holds no source tree"
      v=$(module_version "$modules_dir/$m")
      [[ $v == "$qt_version" ]] || fail "$modules_dir/$m is version '${v:-unknown}', not $qt_version"
    done
    (cd "$modules_dir" && pwd)
    return
  fi
  local dl=$work/downloads
  mkdir -p "$dl" "$work/modules"
  for m in qtserialport qtcharts; do
    [[ $(module_version "$work/modules/$m") == "$qt_version" ]] && continue
    local tarball=$m-everywhere-src-$qt_version.tar.xz
    local url=https://download.qt.io/archive/qt/${qt_version%.*}/$qt_version/submodules/$tarball
    if ! curl -fsSL --connect-timeout 20 --max-time 600 -o "$dl/$tarball.part" "$url"; then
      rm -f "$dl/$tarball.part"
      cat >&2 <<EOF
setup-windows.sh: could not download $url
Give the sources of qtserialport and qtcharts $qt_version yourself: unpack them (the
"everywhere-src" tarballs of Qt's archive, or the v$qt_version tags of their git
repositories) as DIR/qtserialport and DIR/qtcharts, then run
    scripts/setup-windows.sh --modules-dir DIR
or set ORVEK_QT_MODULES_DIR=DIR.
EOF
      exit 1
    fi
    mv "$dl/$tarball.part" "$dl/$tarball"
    rm -rf "$work/modules/$m" "$work/modules/$m-everywhere-src-$qt_version"
    tar -xJf "$dl/$tarball" -C "$work/modules"
    mv "$work/modules/$m-everywhere-src-$qt_version" "$work/modules/$m"
  done
  echo "$work/modules"
}

# A build's own output goes to a log; its end is shown when it fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "failed: $*; the whole output is in $log"
  fi
}

# Runs one step unless its stamp says it was done; prints its wall time.
step() {
  local name=$1
  shift
  if [[ -f $cache/.orvek-steps/$name ]]; then
    echo "$name: already built"
    return
  fi
  local start=$SECONDS
  "$@"
  mkdir -p "$cache/.orvek-steps"
  touch "$cache/.orvek-steps/$name"
  echo "$name: $((SECONDS - start)) s"
}

build_qtbase() {
  local src=$1 build=$work/build/qtbase
  # Debian's source drops Qt's copy of SQLite; the driver gets Debian's SQLite in its place,
  # compiled into the plugin as upstream Qt does, so no sqlite3.dll is needed.
  if [[ ! -f $src/src/3rdparty/sqlite/sqlite3.c ]]; then
    sqlite_amalgamation "$src/src/3rdparty/sqlite"
  fi
  # Direct2D stays on although no one uses its platform plugin: without it Gui leaves out
  # the DirectWrite font engine that PrintSupport links against.
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$cache" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_MANUAL_TESTS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_dbus=OFF \
    -DFEATURE_icu=OFF \
    -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF \
    -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=OFF \
    -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_oci=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_db2=OFF \
    -DFEATURE_openssl=OFF \
    -DFEATURE_vulkan=OFF \
    -DFEATURE_direct2d=ON \
    -DFEATURE_printsupport=ON \
    -DFEATURE_testlib=ON \
    >"$work/qtbase-configure.log" 2>&1 ||
    fail "qtbase's configure failed; see $work/qtbase-configure.log"
  build_and_install "qtbase" "$build"
}

# Builds a configured tree and installs it into the cache, each with its own log.
build_and_install() {
  local log=$work/$1-build.log build=$2
  logged "$log" cmake --build "$build" --parallel "$jobs"
  logged "$log.install" cmake --install "$build"
}

build_module() {
  local src=$1 name
  name=$(basename "$src")
  local build=$work/build/$name
  # qt-cmake brings the toolchain, the prefix and the host path the qtbase build recorded.
  "$cache/bin/qt-cmake" -S "$src" -B "$build" -G Ninja \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$cache" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    >"$work/$name-configure.log" 2>&1 ||
    fail "$name's configure failed; see $work/$name-configure.log"
  build_and_install "$name" "$build"
}

# SQLite's single-file form, made from Debian's sqlite3 source package by its own makefile.
sqlite_amalgamation() {
  local dest=$1 src build=$work/build/sqlite-amalgamation
  src=$(debian_source sqlite3)
  mkdir -p "$build" "$dest"
  (
    cd "$build"
    [[ -f Makefile ]] || "$src/configure" --disable-tcl >configure.log
    make sqlite3.c sqlite3.h >make.log
  ) || fail "making sqlite3.c failed; see $build"
  cp -f "$build/sqlite3.c" "$build/sqlite3.h" "$dest/"
}

build_xlsxwriter() {
  local src=$1 build=$work/build/libxlsxwriter
  [[ -f /usr/$triple/lib/libz.dll.a ]] || fail "no zlib for MinGW (libz-mingw-w64-dev)"
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$cache" \
    -DCMAKE_INSTALL_PREFIX="$cache" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON \
    >"$work/libxlsxwriter-configure.log" 2>&1 ||
    fail "libxlsxwriter's configure failed; see $work/libxlsxwriter-configure.log"
  build_and_install "libxlsxwriter" "$build"
}

# The compiler's runtime and zlib beside Qt's DLLs, so that bin/ is all a program needs.
copy_runtime() {
  local gcc_dir dll
  gcc_dir=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
  for dll in "$gcc_dir/libgcc_s_seh-1.dll" "$gcc_dir/libstdc++-6.dll" \
    "/usr/$triple/lib/libwinpthread-1.dll" "/usr/$triple/lib/zlib1.dll"; do
    [[ -f $dll ]] || fail "$dll is missing"
    cp -f "$dll" "$cache/bin/"
  done
}

# Silent when nothing is missing: a cache is of no use without the compiler on the machine.
install_packages

# Written last: its presence is what "the cache is complete" means.
stamp=$cache/.orvek-complete
if [[ -f $stamp ]]; then
  echo "Qt $qt_version for Windows is ready in $cache"
  exit 0
fi

mkdir -p "$work" "$cache"
work=$(cd "$work" && pwd)
cache=$(cd "$cache" && pwd)
stamp=$cache/.orvek-complete

# The cache keeps its own copy of the toolchain file: Qt's CMake packages there record
# its path, and the cache must not depend on where this checkout lies.
toolchain=$cache/share/orvekdata/mingw-w64-x86_64.cmake
mkdir -p "$(dirname "$toolchain")"
cp -f "$repo/cmake/mingw-w64-x86_64.cmake" "$toolchain"

qtbase_src=$(debian_source qt6-base)
modules=$(module_sources)
echo "qtbase source: $qtbase_src"
echo "module sources: $modules"

step qtbase build_qtbase "$qtbase_src"
step qtserialport build_module "$modules/qtserialport"
step qtcharts build_module "$modules/qtcharts"
step libxlsxwriter build_xlsxwriter "$(debian_source libxlsxwriter)"
copy_runtime

echo "Qt $qt_version, Serial Port, Charts, libxlsxwriter for Windows" >"$stamp"
echo "Qt $qt_version for Windows is ready in $cache"
