#!/usr/bin/env bash
# Keeps the clean systems that releases are built in, unpacked in the
# cache, --cache, one for each set of package versions: the system of
# --versions ("package version" a line, sorted, as archive.sh writes them)
# is --tree (as system_tree names it).  Where it is missing, mmdebstrap
# makes it from the Debian archive --mirror and its security archive
# --security (--any-date: past their Release files' Valid-Until, as a dated
# snapshot is) at exactly those versions, in the build system's user
# namespace, whose root then owns its files; builds lay their own writes
# over it and never change it.  A system made replaces those of other
# versions that no build is using.  Runs as root, or as a user with
# subordinate IDs.  With --progress, the word "mmdebstrap" is added to FILE
# as it starts to make a system.
#
# Usage: system.sh --work DIR --cache DIR --versions FILE --tree DIR
#                  --mirror URL --security URL [--any-date] [--progress FILE]
set -euo pipefail
# The C locale, whatever the user's: du's sizes, and the order of what the
# cached system's name hashes, are the same everywhere.
export LC_ALL=C
umask 077
who=system
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"
quit_on_signals
# mmdebstrap ends its work on a failure with SIGHUP to its process group,
# which is this one: the failure is named below.
trap ':' HUP

usage="usage: system.sh --work DIR --cache DIR --versions FILE --tree DIR \
--mirror URL --security URL [--any-date] [--progress FILE]"
work='' cache='' versions='' tree='' mirror='' security='' any_date=false progress=/dev/null
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--progress | --mirror | --security | --versions)
		(($# >= 2)) || fail "$1 needs a value; $usage"
		case $1 in
		--progress) progress=$2 ;;
		--mirror) mirror=$2 ;;
		--security) security=$2 ;;
		--versions) versions=$2 ;;
		esac
		shift 2
		;;
	--work)
		(($# >= 2)) || fail "--work needs a directory"
		work=$(realpath -m -- "$2")
		shift 2
		;;
	--cache | --tree)
		[[ $# -ge 2 && $2 == /* ]] || fail "$1 needs an absolute path"
		[[ $1 == --cache ]] && cache=$2 || tree=$2
		shift 2
		;;
	--any-date)
		any_date=true
		shift
		;;
	*) fail "$usage" ;;
	esac
done
[[ -n $work && -n $cache && -f $versions && -n $tree && -n $mirror && -n $security ]] ||
	fail "$usage"
suite=$(build_suite)
mapfile -t sources < <(system_sources "${mirror/#file:/copy:}" "${security/#file:/copy:}")
systems=${tree%/*}
lock='' part='' maker=''
finish() {
	local tries=0
	[[ -z $lock ]] || flock -u "$lock"
	# All that it runs ends with its namespace, before its work goes, if
	# not at once.
	if [[ -n $maker ]]; then
		kill -KILL "$maker" 2>/dev/null || true
		wait "$maker" 2>/dev/null || true
	fi
	while [[ -n $part ]] && ! remove "$part" 2>/dev/null && ((tries++ < 50)); do
		sleep 0.1
	done
}
trap finish EXIT

# The build system's user namespace reaches the systems from this
# directory, which it can pass through but not read.
if ! (umask 077 && mkdir -p -- "$systems") || ! chmod 0711 -- "$systems"; then
	fail "cannot make $systems"
fi
# Held alone while a system is made, so that two are not made at once.
exec {lock}<"$cache"

# Every version as asked, nothing more or less.
holds() { # dir
	# shellcheck disable=SC2016 # dpkg-query's fields
	dpkg-query "--admindir=$1/var/lib/dpkg" -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' |
		sed -n 's/^ii  *//p' | sort | cmp -s - "$versions"
}

make_tree() {
	local seconds=$SECONDS run include status=0 arch url release_file
	local eatmydata=/usr/share/mmdebstrap/hooks/eatmydata
	[[ -w $cache ]] || fail "the $suite system of these package versions is \
not in $cache, which is not writable to make it"
	echo "== making a minimal $suite system from $mirror and $security into $tree"
	echo mmdebstrap >>"$progress"
	include=$(sed 's/ /=/' -- "$versions" | paste -sd ,)
	# Exactly these versions, to which apt is pinned while the essential
	# packages are unpacked, to start dpkg, and the rest installed once.
	# It runs as the root of a user namespace of the build system's IDs,
	# with the network, so what it makes is that root's, written once, in
	# place; the namespace has no devices to make and no sysfs to mount.
	# shellcheck disable=SC2016 # the hooks' own argument
	run=(mmdebstrap --mode=root --variant=essential --format=directory "--include=$include"
		--skip=chroot/mount/sys --skip=output/dev
		'--setup-hook=mkdir -p "$1/etc/apt/preferences.d" && cp /dev/shm/pins "$1/etc/apt/preferences.d/"'
		'--customize-hook=rm "$1/etc/apt/preferences.d/pins"')
	# What no build reads: documentation, and the emulators of machines
	# that are not released for.
	run+=(--dpkgopt=path-exclude=/usr/share/{doc,man,info,locale}/'*'
		--dpkgopt='path-exclude=/usr/bin/qemu-*')
	for arch in $(architectures); do
		[[ $arch == amd64 ]] ||
			run+=("--dpkgopt=path-include=/usr/bin/qemu-$(architecture "$arch" qemu)-static")
	done
	# A dated snapshot's Release files are past their Valid-Until.
	! $any_date || run+=('--aptopt=Acquire::Check-Valid-Until "false"')
	# dpkg syncs every file it unpacks, which a system made in one go has
	# no need of.  mmdebstrap's own hook, where it can run (it needs
	# dpkg-architecture), has it skip that and takes itself out again;
	# ldconfig then forgets its library, which the loader's cache would
	# still name.  The hook downloads eatmydata, which an archive the user
	# names may not hold: one of the release's versions alone.
	if ! $any_date && [[ -x $eatmydata/extract.sh && -x $eatmydata/customize.sh ]] &&
		command -v dpkg-architecture >/dev/null; then
		# shellcheck disable=SC2016 # the hook's own argument
		run+=("--hook-dir=$eatmydata" '--customize-hook=chroot "$1" ldconfig')
	fi
	if ! part=$(mktemp -d "$tree.XXXXXX.part") || ! chmod 0755 -- "$part"; then
		fail "cannot write in $systems"
	fi
	give "$part" || fail "cannot give $part to the build system's user namespace"
	mapfile -t ns < <(sealed_namespace "$work" online)
	((${#ns[@]})) || fail "no range of IDs is free for the build system's user namespace"
	# A local archive's files are copied into the system as it is made
	# (apt's copy: method), by the build system's IDs, which no account has.
	for url in "$mirror" "$security"; do
		release_file=$(archive_path "$url")/dists/$suite/InRelease
		# One that is not there, apt names.
		[[ $url == file:* && -e $release_file ]] || continue
		"${ns[@]}" test -r "$release_file" || fail "the build system's IDs cannot read the \
archive $url ($release_file): every directory from / to it must let others pass (mode 0711 or \
more), and its files let them read"
	done
	# The namespace's root cannot pass the private cache the system is in:
	# it reaches it through a mount of its working directory, in a tmpfs
	# of its own where nothing else is, with room for its temporary files.
	# shellcheck disable=SC2016 # sh's own
	run=("${ns[@]}" sh -c 'mount -c -t tmpfs -o mode=0755 tmpfs /dev/shm &&
		mkdir /dev/shm/system /dev/shm/tmp && mount -c --bind . /dev/shm/system &&
		cat >/dev/shm/pins && HOME=/nonexistent TMPDIR=/dev/shm/tmp exec "$@" </dev/null' \
		sh "${run[@]}" "$suite" /dev/shm/system "${sources[@]}")
	awk '{ print "Package: " $1 "\nPin: version " $2 "\nPin-Priority: 1001\n" }' "$versions" |
		env -C "$part" "${run[@]}" {lock}<&- >"$work/mmdebstrap.log" 2>&1 &
	maker=$!
	wait "$maker" 2>/dev/null || status=$?
	maker=''
	if ((status)) && grep -q 'No space left on device' "$work/mmdebstrap.log"; then
		fail "mmdebstrap could not make the $suite system: a file system is full: $(grep -m 3 \
			'No space left on device' "$work/mmdebstrap.log")"
	fi
	((status == 0)) || fail "mmdebstrap could not make the $suite system: $({ grep -E \
		'^(E|W): ' "$work/mmdebstrap.log" || tail -n 5 "$work/mmdebstrap.log"; } | head -n 10)"
	holds "$part" || fail "the $suite system that mmdebstrap made does not \
hold exactly the package versions asked for"
	mv -T -- "$part" "$tree" || fail "cannot write the $suite system into $systems"
	part=''
	echo "== made the $suite system, $(du -sh "$tree" 2>/dev/null | cut -f 1)B, in" \
		"$((SECONDS - seconds)) s"
}

# While no other is made: the systems of other versions and the work of
# builds that ended, but what a build is using, what a killed making
# left, and what older releases kept, systems as tarballs.
clear_others() {
	local old held
	for old in "$systems"/*; do
		[[ $old != "$tree" && -d $old && ! -L $old ]] || continue
		exec {held}<"$old"
		if flock -n -x "$held"; then
			remove "$old" || echo "$who: note: cannot remove $old" >&2
		fi
		exec {held}<&-
	done
	rm -f -- "$cache"/*.tar "$cache"/*.tar.sha256 "$cache"/*.part "$cache"/*.part.sha256
}
if ! [[ -d $tree ]]; then
	if ! flock -n -x "$lock"; then
		echo "$who: waiting for another release or verify to finish making" \
			"a $suite system in $cache"
		quietly flock -x "$lock"
	fi
	# Another may have made it while this one waited.
	if ! [[ -d $tree ]]; then
		clear_others
		make_tree
	fi
	clear_others
elif flock -n -x "$lock"; then
	clear_others
fi
