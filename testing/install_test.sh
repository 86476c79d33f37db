#!/usr/bin/env bash
# The installed package as another project uses it: installs the build
# folder into a scratch prefix, compiles each installed header alone, builds
# the README's example program against it with CMake (find_package) and with
# pkg-config, and runs both on a small zoldex made by the installed zoldexp.
#   install_test.sh BUILD_FOLDER SOURCE_FOLDER CXX_COMPILER
set -euo pipefail
build=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
# Each page of man/ is installed, and so is the program it describes.
for page in "$source"/man/*.1; do
  program=$(basename "$page" .1)
  [[ -f $prefix/share/man/man1/$program.1 ]] || { echo "man page $program.1 not installed" >&2; exit 1; }
  [[ -x $prefix/bin/$program ]] || { echo "$program not installed beside its man page" >&2; exit 1; }
done

# Each installed header stands alone on the installed ones: none needs a
# header of the libraries' own that is not installed.
while IFS= read -r header; do
  printf '#include "%s"\n' "${header#"$prefix"/include/zoldex/}" |
    "$cxx" -std=c++20 -fsyntax-only -I "$prefix/include/zoldex" -x c++ - ||
    { echo "installed header ${header#"$prefix"/} does not compile alone" >&2; exit 1; }
done < <(find "$prefix/include/zoldex" -name '*.h' | sort)

cmake -S "$source/testing/install_consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$source/examples/search.cc" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$cxx" -o "$scratch/search-pc" "$source/examples/search.cc" \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs zoldex)

# Three records of 28 characters; the zol fields are the name and the town.
mkdir "$scratch/data"
cd "$scratch/data"
printf '%s\r\n' "11111 JANE DOE    NEW YORK  " "22222 BOB SMITH   INDIANA   " "33333 SAM JONES   NEW YORK  " >DATA.TXT
printf '\032' >>DATA.TXT
"$prefix/bin/zoldexp" DATA.TXT DATA.ZOL 7-17,19-28 >/dev/null
cd "$scratch"
want=$'11111 JANE DOE    NEW YORK  \n33333 SAM JONES   NEW YORK  '
for program in cmake/search search-pc; do
  got=$("$scratch/$program" data/DATA.ZOL "2new y")
  [[ $got == "$want" ]] || { printf '%s printed:\n%s\n' "$program" "$got" >&2; exit 1; }
done
