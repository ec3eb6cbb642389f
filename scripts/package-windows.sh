#!/usr/bin/env bash
# Builds the Windows program with the Qt that scripts/setup-windows.sh cross-built (warnings
# as errors) and makes, in build-windows/:
#   OrvekData-VERSION-win64.zip        the portable program: unzip anywhere and run
#   OrvekData-VERSION-win64-setup.exe  the installer (NSIS)
# The window is orvekdataw.exe (no console window), the command line orvekdata.exe.
#   --tests   also build the unit tests for Windows (scripts/test-windows.sh runs them)
# Prints the two files' paths last.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
qt=${ORVEK_QT_WIN:-$HOME/.cache/orvekdata/qt-6.4.2-mingw64}
build=${ORVEK_WIN_BUILD:-$repo/build-windows}
triple=x86_64-w64-mingw32
tests=OFF
[[ ${1:-} == --tests ]] && tests=ON

if [[ ! -f $qt/.orvek-complete ]]; then
  echo "package-windows.sh: no Qt for Windows in $qt; run scripts/setup-windows.sh first" >&2
  exit 1
fi

start=$SECONDS
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DORVEK_WERROR=ON -DORVEK_BUILD_TESTS=$tests >/dev/null
cmake --build "$build"
echo "Windows build: $((SECONDS - start)) s"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage=$build/stage/OrvekData
rm -rf "$build/stage" && mkdir -p "$stage"
cp "$build/bin/orvekdata.exe" "$build/bin/orvekdataw.exe" "$stage/"

# What the program loads at run time besides the DLLs it names: the toolkit's plugins.
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll \
  printsupport/windowsprintersupport.dll imageformats/qjpeg.dll imageformats/qico.dll; do
  if [[ -f $qt/plugins/$plugin ]]; then
    mkdir -p "$stage/plugins/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$stage/plugins/$plugin"
  fi
done

# Every DLL named by what is staged, and by those in turn, from Qt's bin (which holds the
# compiler's runtime too); the system's own DLLs are not found there and stay out.
declare -A seen=()
queue=("$stage"/*.exe)
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$stage/plugins" -name '*.dll' -print0)
while ((${#queue[@]})); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    if [[ -f $qt/bin/$dll ]]; then
      cp "$qt/bin/$dll" "$stage/"
      queue+=("$stage/$dll")
    fi
  done < <($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# The toolkit's Russian texts (dialog buttons, the print preview), found through qt.conf.
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"
printf '[Paths]\nPrefix=.\nPlugins=plugins\nTranslations=translations\n' >"$stage/qt.conf"

zip=$build/OrvekData-$version-win64.zip
rm -f "$zip"
(cd "$build/stage" && cmake -E tar cf "$zip" --format=zip OrvekData)

# The installer's file lists: installed as staged, uninstalled file by file.
files=$build/stage/files.nsh
unfiles=$build/stage/unfiles.nsh
: >"$files"
: >"$unfiles"
(cd "$stage" && find . -type d | sort) | while read -r dir; do
  dir=${dir#./}
  [[ $dir == . ]] && dir=""
  win=${dir//\//\\}
  echo "SetOutPath \"\$INSTDIR${win:+\\$win}\"" >>"$files"
  (cd "$stage/${dir:-.}" && find . -maxdepth 1 -type f | sort) | while read -r f; do
    f=${f#./}
    echo "File \"$stage/${dir:+$dir/}$f\"" >>"$files"
    echo "Delete \"\$INSTDIR${win:+\\$win}\\$f\"" >>"$unfiles"
  done
done
(cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
  dir=${dir#./}
  echo "RMDir \"\$INSTDIR\\${dir//\//\\}\"" >>"$unfiles"
done
echo 'SetOutPath "$INSTDIR"' >>"$files"

setup=$build/OrvekData-$version-win64-setup.exe
makensis -V2 -DVERSION="$version" -DFILES="$files" -DUNFILES="$unfiles" -DOUTFILE="$setup" \
  "$repo/dist/windows/orvekdata.nsi" >/dev/null
echo "$zip"
echo "$setup"
