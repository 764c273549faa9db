#!/usr/bin/env bash
# Makes the packages of a built tree, into it: a tarball of the install and
# a Debian package of the same files at Debian's paths, each with a .sha256,
# named a line each in its file "packages", the same bytes whoever packs them.
# Run by `--target package`.  Each option with a value must be given, though
# it may be empty: --config without a build type, --triplet where the
# compiler names none (no .deb then), --epoch where no commit time is known.
#
# Usage: pack.sh --build-dir DIR --config CONFIGURATION --version VERSION --revision REVISION
#                --summary TEXT --maintainer 'NAME <ADDRESS>' --platform PLATFORM --triplet TRIPLET
#                --cxx COMPILER --strip STRIP --cmake CMAKE --bindir DIR --mandir DIR --docdir DIR
#                --epoch SECONDS [--links-static] [--crosscompiling]
set -euo pipefail
umask 022
export LC_ALL=C
# No tar or gzip options from the environment; copies, not links that strip would change.
unset TAR_OPTIONS GZIP CMAKE_INSTALL_MODE

who=pack
here=$(realpath -- "$(dirname -- "$0")")
# shellcheck source=prelude.bash
. "$here/prelude.bash"
texts=${here%/libexec}

valued=(build-dir:DIR config:CONFIGURATION version:VERSION revision:REVISION
	summary:TEXT "maintainer:'NAME <ADDRESS>'" platform:PLATFORM
	triplet:TRIPLET cxx:COMPILER strip:STRIP cmake:CMAKE bindir:DIR
	mandir:DIR docdir:DIR epoch:SECONDS)
flags=(links-static crosscompiling)
usage="usage: pack.sh"
declare -A takes=()
for option in "${valued[@]}"; do
	takes[${option%%:*}]=value
	usage+=" --${option%%:*} ${option#*:}"
done
for option in "${flags[@]}"; do
	takes[$option]=flag
	usage+=" [--$option]"
done
declare -A given=()
while (($#)); do
	[[ $1 != --help ]] || { echo "$usage"; exit 0; }
	[[ $1 == --?* ]] || fail "$1 is no option: it takes options alone; $usage"
	option=${1#--}
	[[ -n ${takes[$option]-} ]] || fail "unknown option $1; $usage"
	[[ ! -v given[$option] ]] || fail "$1 is given twice"
	if [[ ${takes[$option]} == flag ]]; then
		given[$option]=yes
		shift
	else
		(($# >= 2)) || fail "$1 needs a value; $usage"
		given[$option]=$2
		shift 2
	fi
done
missing=()
for option in "${valued[@]}"; do
	[[ -v given[${option%%:*}] ]] || missing+=("--${option%%:*}")
done
((!${#missing[@]})) || fail "missing ${missing[*]}; $usage"
[[ ${given[epoch]} =~ ^[0-9]*$ ]] ||
	fail "--epoch takes seconds since 1970-01-01 00:00 UTC, not ${given[epoch]}"
build=${given[build-dir]}
[[ -d $build ]] || fail "no build directory $build"
version=${given[version]}
revision=${given[revision]}
maintainer=${given[maintainer]}
triplet=${given[triplet]}
links_static=${given[links-static]-no}

debian_version=$version-$revision
epoch=${given[epoch]:-$(date +%s)}
# dpkg-deb dates the .deb's members by it: every tool here sees this one.
export SOURCE_DATE_EPOCH=$epoch
work=$(mktemp -d) || work=
# An earlier run's packages would pass for this run's.
rm -f "$build/packages" "$build/volumes-$version-"*.tar.gz{,.sha256} \
	"$build/volumes_$version-"*.deb{,.sha256}
[[ -n $work ]] || fail "cannot make a work directory in ${TMPDIR:-/tmp}"
# Renamed once all are whole, so that a full disk leaves no part of one under a package's
# name; should publish itself fail, what it renamed goes.
declare -A pending=()
trap 'rm -rf "$work"
	for name in "${!pending[@]}"; do rm -f -- "${pending[$name]}" "$build/$name"; done' EXIT

say() { echo "pack: $*"; }
# mktemp's mode 0600 would outlast the rename.
temporary() { # name
	pending[$1]=$(mktemp "$build/.$1.XXXXXX")
	chmod 0644 "${pending[$1]}"
}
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
settle() { # dir executable
	find "$1" -type d -exec chmod 0755 {} +
	find "$1" -type f -exec chmod 0644 {} +
	chmod 0755 "$2"
	find "$1" -exec touch -h -d "@$epoch" {} +
}
# An install directory as the start of the paths below it: "" or "DIR/".
below() { # dir
	local dir
	dir=$(realpath -m -s --relative-to="$stage" "$stage/${1#/}")
	[[ $dir != .. && $dir != ../* ]] || fail "$1 is outside the install prefix"
	[[ $dir == . ]] || echo "$dir/"
}

# The tarball, under one top directory.  A real install's manifest must stay.
top=volumes-$version-${given[platform]}
stage=$work/tar/$top
declare -A staged
for kind in bin man doc; do
	staged[$kind]=$(below "${given[${kind}dir]}")
done
manifest=$build/install_manifest.txt
[[ ! -e $manifest ]] || cp -p "$manifest" "$work/manifest"
DESTDIR=$stage "${given[cmake]}" --install "$build" --config "${given[config]}" --prefix / --strip \
	>/dev/null
rm -f "$manifest"
[[ ! -e $work/manifest ]] || mv "$work/manifest" "$manifest"
binary=$stage/${staged[bin]}volumes
[[ -f $binary ]] || fail "the install has no ${staged[bin]}volumes"
# Strip as Debian does, with binutils' strip first: LLVM 14's llvm-strip,
# which CMake picks for Clang, cannot strip a static glibc executable.
strip=${given[strip]}
! have "$triplet-strip" || strip=$triplet-strip
"$strip" --remove-section=.comment --remove-section=.note "$binary"
settle "$work/tar" "$binary"
temporary "$top.tar.gz"
tar -C "$work/tar" --sort=name --format=gnu --owner=0 --group=0 \
	--numeric-owner --mtime="@$epoch" -cf - "$top" |
	gzip -9n >"${pending[$top.tar.gz]}"
checksum "$top.tar.gz"

skip() {
	publish "$top.tar.gz"
	say "skipping the Debian package: $*"
	exit 0
}
if ! have dpkg-deb || ! have dpkg-architecture; then
	skip "it needs dpkg-deb and dpkg-architecture (Debian's dpkg and dpkg-dev)"
fi
[[ -n $triplet ]] || skip "the compiler names no multiarch triplet"
arch=$(dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2>/dev/null) ||
	skip "Debian has no architecture for $triplet"
if [[ $links_static != yes ]]; then
	[[ ${given[crosscompiling]-no} != yes ]] ||
		skip "dpkg-shlibdeps cannot name the libraries of a shared build" \
			"for another processor; link it statically (VOLUMES_STATIC=ON)"
	have dpkg-shlibdeps ||
		skip "a shared build's package needs dpkg-shlibdeps (Debian's dpkg-dev)" \
			"to name the libraries it depends on"
fi

# Each file by the deepest install directory that holds it; only one in a
# section's directory (man1/) is a manual page, as documents may share it.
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
# Quoted, or bash 5.2 reads & as the text replaced.
changelog=${changelog//@VERSION@/"$debian_version"}
changelog=${changelog//@UPSTREAM@/"$version"}
changelog=${changelog//@MAINTAINER@/"$maintainer"}
changelog=${changelog//@DATE@/"$(date -u -R -d "@$epoch")"}
printf '%s\n' "$changelog" >"$deb/$doc/changelog.Debian"
find "$deb/usr/share/man" -type f -exec gzip -9n {} +
gzip -9n "$deb/$doc"/changelog*
# lintian asks a package's first revision to close bugs, and only that one.
overrides=()
[[ $revision != 1 ]] || overrides+=("$texts/lintian-overrides")
[[ $links_static != yes ]] || overrides+=("$texts/lintian-overrides.static")
if ((${#overrides[@]})); then
	mkdir -p "$deb/usr/share/lintian/overrides"
	cat "${overrides[@]}" >"$deb/usr/share/lintian/overrides/volumes"
fi

mkdir "$deb/DEBIAN"
# As dpkg-gencontrol counts: whole KiB a file, 1 a directory.
size=$(find "$deb" \( -type f -o -type l \) -printf '%s\n' -o -printf 'd\n' |
	awk '$1 == "d" { n++; next } { n += int(($1 + 1023) / 1024) }
		END { print n }')
# Built-Using names the runtimes a static executable holds; a cross runtime, in its own.
built_using=
source_of() { # library source-pattern
	local file owner fields
	file=$(realpath -- "$("${given[cxx]}" -print-file-name="$1")")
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
if [[ $links_static == yes ]] && c=$(source_of libc.a glibc) &&
	cxx=$(source_of libstdc++.a 'gcc-[0-9]+'); then
	built_using="$c, $cxx"
fi
depends=
if [[ $links_static != yes ]]; then
	mkdir -p "$work/shlibs/debian"
	printf 'Source: volumes\n\nPackage: volumes\nArchitecture: any\n' >"$work/shlibs/debian/control"
	depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$deb/usr/bin/volumes")
	depends=${depends#shlibs:Depends=}
fi
{
	echo "Package: volumes"
	echo "Version: $debian_version"
	echo "Architecture: $arch"
	echo "Maintainer: $maintainer"
	echo "Installed-Size: $size"
	[[ -z $depends ]] || echo "Depends: $depends"
	[[ -z $built_using ]] || echo "Built-Using: $built_using"
	echo "Section: utils"
	echo "Priority: optional"
	echo "Description: ${given[summary]}"
	sed 's/^$/./; s/^/ /' "$texts/description"
} >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
settle "$deb" "$deb/usr/bin/volumes"
name=volumes_${debian_version}_$arch.deb
temporary "$name"
dpkg-deb --root-owner-group -Zgzip -z9 --build "$deb" "${pending[$name]}" >/dev/null
checksum "$name"
publish "$top.tar.gz" "$name"
