#!/usr/bin/env bash
# Makes the packages of a built tree, into that tree: a tarball of the
# install as the build was configured, and a Debian package of the same
# files at Debian's paths, each with a .sha256 beside it, and the list of
# them, one name a line, in the tree's file "packages".  Their bytes are
# the same whoever packs them, wherever and under whatever umask: names
# sorted, root's, dated SOURCE_DATE_EPOCH, modes 0755 and 0644.
#
# Run by `cmake --build <build-dir> --target package`, which passes the
# build's facts in the VOLUMES_* variables and SOURCE_DATE_EPOCH.
#
# Usage: pack.sh <build-dir> <configuration>
set -euo pipefail
umask 022
export LC_ALL=C
# The packages are the same whoever packs them: no options for tar or gzip
# from the environment, and a staged install of copies, never of links
# into the build tree that strip and chmod would change.
unset TAR_OPTIONS GZIP CMAKE_INSTALL_MODE

who=pack
here=$(realpath -- "$(dirname -- "$0")")
# shellcheck source=prelude.bash
. "$here/prelude.bash"
# The Debian package's texts.
texts=${here%/libexec}
build=$1
config=$2
# The build's facts, which the package target passes, set if empty.
: "${VOLUMES_VERSION?}" "${VOLUMES_REVISION?}" "${VOLUMES_PLATFORM?}" "${VOLUMES_CMAKE?}" \
	"${VOLUMES_STRIP?}" "${VOLUMES_LINKS_STATIC?}" "${VOLUMES_CROSSCOMPILING?}" \
	"${VOLUMES_CXX?}" "${VOLUMES_SUMMARY?}"
version=$VOLUMES_VERSION
debian_version=$version-$VOLUMES_REVISION
epoch=${SOURCE_DATE_EPOCH:-$(date +%s)}
export SOURCE_DATE_EPOCH=$epoch
work=$(mktemp -d) || work=
# An earlier run's packages would pass for this run's where this one makes
# fewer, or fails: they go whatever happens next.
rm -f "$build/packages" "$build/volumes-$version-"*.tar.gz{,.sha256} \
	"$build/volumes_$version-"*.deb{,.sha256}
[[ -n $work ]] || fail "cannot make a work directory in ${TMPDIR:-/tmp}"
# Each package and its .sha256 are written under temporary names in the
# build tree and take their own names only once all are whole, so that a
# full disk leaves no part of one under a package's name; should publish
# itself fail, what it renamed goes too.
declare -A pending=()
trap 'rm -rf "$work"
	for name in "${!pending[@]}"; do rm -f -- "${pending[$name]}" "$build/$name"; done' EXIT

say() { echo "pack: $*"; }
# mktemp's mode 0600 would outlast the rename.
temporary() { # name
	pending[$1]=$(mktemp "$build/.$1.XXXXXX")
	chmod 0644 "${pending[$1]}"
}
# Of the whole package, as sha256sum writes it beside the package.
checksum() { # name
	local sum
	sum=$(sha256sum <"${pending[$1]}")
	temporary "$1.sha256"
	printf '%s  %s\n' "${sum%% *}" "$1" >"${pending[$1.sha256]}"
}
publish() { # name...
	local name
	temporary packages
	printf '%s\n' "$@" >"${pending[packages]}"
	for name; do
		mv -f -- "${pending[$name]}" "$build/$name"
		mv -f -- "${pending[$name.sha256]}" "$build/$name.sha256"
	done
	# The list comes last: it names only packages that are whole.
	mv -f -- "${pending[packages]}" "$build/packages"
	pending=()
	for name; do say "wrote $build/$name"; done
}
# Gives a tree the modes and times that every package holds.
settle() { # dir executable
	find "$1" -type d -exec chmod 0755 {} +
	find "$1" -type f -exec chmod 0644 {} +
	chmod 0755 "$2"
	find "$1" -exec touch -h -d "@$epoch" {} +
}
# A configured install directory as the start of the paths below it in
# the staged install: "" for its top, else the directory and a slash.
below() { # dir
	local dir
	dir=$(realpath -m -s --relative-to="$stage" "$stage/${1#/}")
	if [[ $dir == .. || $dir == ../* ]]; then
		fail "$1 is outside the install prefix"
	fi
	[[ $dir == . ]] || echo "$dir/"
}

# The tarball: the install as configured, absolute directories included,
# under one top directory.  cmake --install lists what it installed in the
# build's install_manifest.txt, where a real install's list must stay.
top=volumes-$version-$VOLUMES_PLATFORM
stage=$work/tar/$top
declare -A staged
for kind in bin man doc; do
	dir=VOLUMES_${kind^^}DIR
	staged[$kind]=$(below "${!dir}")
done
manifest=$build/install_manifest.txt
[[ ! -e $manifest ]] || cp -p "$manifest" "$work/manifest"
DESTDIR=$stage "$VOLUMES_CMAKE" --install "$build" --config "$config" \
	--prefix / --strip >/dev/null
rm -f "$manifest"
[[ ! -e $work/manifest ]] || mv "$work/manifest" "$manifest"
binary=$stage/${staged[bin]}volumes
[[ -f $binary ]] || {
	fail "the install has no ${staged[bin]}volumes"
}
# Strip as Debian does.  binutils' strip for the target comes first: the
# llvm-strip of LLVM 14, which CMake picks for Clang, cannot strip a static
# glibc executable.
strip=$VOLUMES_STRIP
! have "$VOLUMES_TRIPLET-strip" || strip=$VOLUMES_TRIPLET-strip
"$strip" --remove-section=.comment --remove-section=.note "$binary"
settle "$work/tar" "$binary"
temporary "$top.tar.gz"
tar -C "$work/tar" --sort=name --format=gnu --owner=0 --group=0 \
	--numeric-owner --mtime="@$epoch" -cf - "$top" |
	gzip -9n >"${pending[$top.tar.gz]}"
checksum "$top.tar.gz"

# The Debian package, where it can be made right.
skip() {
	publish "$top.tar.gz"
	say "skipping the Debian package: $*"
	exit 0
}
if ! have dpkg-deb || ! have dpkg-architecture; then
	skip "it needs dpkg-deb and dpkg-architecture (Debian's dpkg and dpkg-dev)"
fi
[[ -n $VOLUMES_TRIPLET ]] || skip "the compiler names no multiarch triplet"
arch=$(dpkg-architecture -t "$VOLUMES_TRIPLET" -qDEB_HOST_ARCH 2>/dev/null) ||
	skip "Debian has no architecture for $VOLUMES_TRIPLET"
if [[ $VOLUMES_LINKS_STATIC != ON ]]; then
	[[ $VOLUMES_CROSSCOMPILING != TRUE ]] ||
		skip "dpkg-shlibdeps cannot name the libraries of a shared build" \
			"for another processor; link it statically (VOLUMES_STATIC=ON)"
	have dpkg-shlibdeps ||
		skip "a shared build's package needs dpkg-shlibdeps (Debian's dpkg-dev)" \
			"to name the libraries it depends on"
fi

# Debian's paths, whatever directories the build was configured with: the
# executable by its own path, every other file by the deepest of the
# install directories that holds it.  Only a file in a section's directory
# (man1/) is a manual page, so the manual pages and the documents may share
# one directory.
deb=$work/deb
doc=usr/share/doc/volumes
declare -A debian=([man]=usr/share/man [doc]=$doc [bin]=usr/bin)
while IFS= read -r -d '' file; do
	path=${file#"$stage"/}
	to=usr/bin/volumes
	if [[ $file != "$binary" ]]; then
		to='' depth=-1
		for kind in man doc bin; do
			dir=${staged[$kind]}
			[[ $kind != man || ${path#"$dir"} == man[1-9]*/* ]] || continue
			if [[ $path == "$dir"* ]] && ((${#dir} > depth)); then
				depth=${#dir}
				to=${debian[$kind]}/${path#"$dir"}
			fi
		done
	fi
	case $to in
	"")
		fail "the Debian package has no place for $path"
		;;
	"$doc/LICENSE") to=$doc/copyright ;;
	"$doc/CHANGELOG.md") to=$doc/changelog ;;
	esac
	mkdir -p "$(dirname "$deb/$to")"
	cp "$file" "$deb/$to"
done < <(find "$stage" -type f -print0)

changelog=$(<"$texts/changelog.Debian.in")
# Quoted, a replacement stands as it is: bash 5.2 reads & in a bare one as
# the text replaced.
changelog=${changelog//@VERSION@/"$debian_version"}
changelog=${changelog//@UPSTREAM@/"$version"}
changelog=${changelog//@MAINTAINER@/"$VOLUMES_MAINTAINER"}
changelog=${changelog//@DATE@/"$(date -u -R -d "@$epoch")"}
printf '%s\n' "$changelog" >"$deb/$doc/changelog.Debian"
find "$deb/usr/share/man" -type f -exec gzip -9n {} +
gzip -9n "$deb/$doc"/changelog*
# lintian asks a package's first revision to close bugs, and only that one.
overrides=()
[[ $VOLUMES_REVISION != 1 ]] || overrides+=("$texts/lintian-overrides")
[[ $VOLUMES_LINKS_STATIC != ON ]] ||
	overrides+=("$texts/lintian-overrides.static")
if ((${#overrides[@]})); then
	mkdir -p "$deb/usr/share/lintian/overrides"
	cat "${overrides[@]}" >"$deb/usr/share/lintian/overrides/volumes"
fi

mkdir "$deb/DEBIAN"
# Counted as dpkg-gencontrol counts: a file's size in whole KiB, and 1 for
# each directory, whatever the file system gives it.
size=$(find "$deb" \( -type f -o -type l \) -printf '%s\n' -o -printf 'd\n' |
	awk '$1 == "d" { n++; next } { n += int(($1 + 1023) / 1024) }
		END { print n }')
# A static executable holds the code of the C and C++ runtimes: Debian
# names their sources, at the versions linked, in Built-Using.  A cross
# runtime is packaged from another source, whose own Built-Using names
# them.
built_using=
source_of() { # library source-pattern
	local file owner fields
	file=$(realpath -- "$("$VOLUMES_CXX" -print-file-name="$1")")
	owner=$(dpkg-query -S "$file" 2>/dev/null) || {
		say "no Built-Using: no Debian package holds $file" >&2
		return 1
	}
	fields=$(dpkg-query -W -f '${source:Package} (= ${source:Version}), ${Built-Using}' \
		"${owner%%: *}")
	tr ',' '\n' <<<"$fields" | sed 's/^ *//' | grep -Em 1 "^$2 \(= " || {
		say "no Built-Using: ${owner%%: *} names no source $2" >&2
		return 1
	}
}
if [[ $VOLUMES_LINKS_STATIC == ON ]]; then
	if c=$(source_of libc.a glibc) && cxx=$(source_of libstdc++.a 'gcc-[0-9]+')
	then
		built_using="$c, $cxx"
	fi
fi
depends=
if [[ $VOLUMES_LINKS_STATIC != ON ]]; then
	mkdir -p "$work/shlibs/debian"
	printf 'Source: volumes\n\nPackage: volumes\nArchitecture: any\n' \
		>"$work/shlibs/debian/control"
	depends=$(cd "$work/shlibs" &&
		dpkg-shlibdeps -O -e"$deb/usr/bin/volumes")
	depends=${depends#shlibs:Depends=}
fi
{
	echo "Package: volumes"
	echo "Version: $debian_version"
	echo "Architecture: $arch"
	echo "Maintainer: $VOLUMES_MAINTAINER"
	echo "Installed-Size: $size"
	[[ -z $depends ]] || echo "Depends: $depends"
	[[ -z $built_using ]] || echo "Built-Using: $built_using"
	echo "Section: utils"
	echo "Priority: optional"
	echo "Description: $VOLUMES_SUMMARY"
	sed 's/^$/./; s/^/ /' "$texts/description"
} >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) \
	>"$deb/DEBIAN/md5sums"
settle "$deb" "$deb/usr/bin/volumes"
name=volumes_${debian_version}_$arch.deb
temporary "$name"
dpkg-deb --root-owner-group -Zgzip -z9 --build "$deb" "${pending[$name]}" \
	>/dev/null
checksum "$name"
publish "$top.tar.gz" "$name"
