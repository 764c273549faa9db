#!/usr/bin/env bash
# Keeps the clean system that every release is built in: a minimal Debian
# system (prelude.bash's system_packages and system_sources name it) made
# by mmdebstrap from this machine's Debian mirror and security archive
# (--mirror and --security, as mirror.sh finds them; where either is
# empty, mmdebstrap's own choice), holding only what a release needs, kept
# as a tarball, --image (as system_image names it), with its checksum in
# the cache, --cache.
# Checks it against its checksum, makes it where it is missing or damaged,
# and with --remake makes it again (when enter.sh found it behind its
# mirror).  A system made replaces those made under other keys.  Runs as
# root, or as a user through user namespaces (mmdebstrap --mode=unshare),
# whose scratch directory in TMPDIR it names in WORK/scratch for whoever
# removes the work.  With --progress, the word "mmdebstrap" is added to
# FILE as it starts to make a system.
#
# Usage: system.sh --work DIR --cache DIR --image FILE --mirror URL --security URL
#                  [--remake] [--progress FILE]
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

usage="usage: system.sh --work DIR --cache DIR --image FILE --mirror URL --security URL \
[--remake] [--progress FILE]"
work='' cache='' image='' mirror='' security='' given='' remake=false progress=/dev/null
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--progress)
		(($# >= 2)) || fail "--progress needs a file"
		progress=$2
		shift 2
		;;
	--work)
		(($# >= 2)) || fail "--work needs a directory"
		work=$(realpath -m -- "$2")
		shift 2
		;;
	--cache | --image)
		[[ $# -ge 2 && $2 == /* ]] || fail "$1 needs an absolute path"
		[[ $1 == --cache ]] && cache=$2 || image=$2
		shift 2
		;;
	# Empty where apt names none.
	--mirror | --security)
		(($# >= 2)) || fail "$1 needs a URL, or '' for mmdebstrap's own"
		[[ $1 == --mirror ]] && mirror=$2 || security=$2
		given+=" $1"
		shift 2
		;;
	--remake)
		remake=true
		shift
		;;
	*) fail "$usage" ;;
	esac
done
[[ -n $work && -n $cache && -n $image && $given == *--mirror* && $given == *--security* ]] ||
	fail "$usage"
suite=$(build_suite)
mapfile -t packages < <(system_packages)
mapfile -t sources < <(system_sources "$mirror" "$security")
from="mmdebstrap's default mirrors"
((${#sources[@]} == 0)) || from="$mirror and $security"
scratch_note=$(build_path "$work" scratch)
mapfile -t ns < <(namespaces)
mode=unshare
((EUID != 0)) || mode=root
lock='' scratch='' guard=''
finish() {
	[[ -z $lock ]] || flock -u "$lock"
	# Waited for, or bash would say how it ended.
	if [[ -n $guard ]]; then
		kill -KILL "$guard" 2>/dev/null || true
		wait "$guard" 2>/dev/null || true
	fi
	[[ -z $scratch ]] || remove "$scratch"
	clear_unfinished "$cache"
}
trap finish EXIT

mkdir -p "$work/tmp" || fail "cannot make $work/tmp"
# Held while the system is checked or made; a system is never removed or
# replaced while a build copies it, which holds it shared.
exec {lock}<"$cache"

# The system is used only as it was made: its checksum is recorded with it.
intact() {
	[[ -f $image && -f $image.sha256 ]] &&
		(cd "$cache" && sha256sum --quiet --strict -c -- "${image##*/}.sha256") \
			>/dev/null 2>&1
}
make_image() {
	local seconds=$SECONDS run part hash
	local eatmydata=/usr/share/mmdebstrap/hooks/eatmydata
	[[ -w $cache ]] || fail "the $suite system in $cache is missing, \
damaged or behind its mirror, and $cache is not writable to make it again"
	echo "== making a minimal $suite system from $from into $image"
	part=$(mktemp "$image.XXXXXX.part") || fail "cannot write in $cache"
	echo mmdebstrap >>"$progress"
	run=(mmdebstrap "--mode=$mode" --variant=minbase --format=tar
		"--include=$(IFS=,; echo "${packages[*]}")")
	# dpkg syncs every file it unpacks, which a system kept as one tarball,
	# checked by its checksum, has no need of.  mmdebstrap's own hook, where
	# it can run (it needs dpkg-architecture), has it skip that and takes
	# itself out again; ldconfig then forgets its library, which the
	# loader's cache would still name.
	if [[ -x $eatmydata/extract.sh && -x $eatmydata/customize.sh ]] &&
		command -v dpkg-architecture >/dev/null; then
		# shellcheck disable=SC2016 # the hook's own argument
		run+=("--hook-dir=$eatmydata" '--customize-hook=chroot "$1" ldconfig')
	fi
	run+=("$suite" - "${sources[@]}")
	# As root, mmdebstrap's scratch files stay out of TMPDIR, which may be
	# noexec, and it ends with its namespace.  In a user namespace they must
	# be where its root can reach them, outside the private work directory:
	# a directory of TMPDIR, named in WORK/scratch for whoever removes
	# the work.  Its group is that root's alone, so that no one else can
	# pass through to the system, whose path mmdebstrap's commands show to
	# all; mmdebstrap has apt download as root, since _apt cannot either.
	# What it runs outlives this script when the script is killed (in a
	# user namespace, as those other users; as root, in the subshell that
	# writes the tarball), so a guard kills its whole process group once
	# this script ends, however it ends.
	if [[ $mode == root ]]; then
		run=("${ns[@]}" env "TMPDIR=$work/tmp" "${run[@]}")
	else
		if ! scratch=$(mktemp -d "$(realpath -e -- "${TMPDIR:-/tmp}")/volumes-system.XXXXXX") ||
			! echo "$scratch" >"$scratch_note" ||
			! unshare --map-root-user --map-auto chgrp 1 -- "$scratch" ||
			! chmod 0710 "$scratch"; then
			fail "cannot make a scratch directory in ${TMPDIR:-/tmp}"
		fi
		run=("${orphan_kill[@]}" env "TMPDIR=$scratch" "${run[@]}")
	fi
	# Its own signal, so that a SIGTERM to the group, which this script
	# answers itself, leaves it be.
	setpriv --pdeathsig USR1 -- bash -c 'trap "kill -KILL 0" USR1
		trap "" INT TERM HUP; while :; do sleep 1; done' {lock}<&- 2>/dev/null &
	guard=$!
	write_image() {
		"${run[@]}" {lock}<&- | cat >"$part" 2>"$work/write.log" {lock}<&-
	}
	if ! quietly write_image; then
		[[ ! -s $work/write.log ]] ||
			fail "cannot write the $suite system into $cache: $(<"$work/write.log")"
		fail "mmdebstrap could not make the $suite system"
	fi
	kill -KILL "$guard"
	wait "$guard" 2>/dev/null || true
	guard=''
	if [[ -n $scratch ]]; then
		remove "$scratch"
		scratch=''
	fi
	hash=$(sha256sum <"$part") || fail "cannot read $part"
	if ! printf '%s  %s\n' "${hash%% *}" "${image##*/}" >"$part.sha256" ||
		! mv -f -- "$part" "$image" || ! mv -f -- "$part.sha256" "$image.sha256"
	then
		fail "cannot write the $suite system into $cache"
	fi
	# Systems made under other keys serve no build any more.
	find "$cache" -maxdepth 1 -type f \( -name '*.tar' -o -name '*.tar.sha256' \
		-o -name '*.lock' \) ! -name "${image##*/}" ! -name "${image##*/}.sha256" \
		-delete
	echo "== made the $suite system, $(du -h "$image" | cut -f 1)B, in" \
		"$((SECONDS - seconds)) s"
}
# Shared while the system is checked, as many releases check it at once;
# exclusive to make it.  Says what it waits for, then waits.
lock_cache() { # -s|-x
	flock -n "$1" "$lock" && return
	if [[ $1 == -s ]]; then
		echo "$who: waiting for another release or verify to finish making" \
			"the $suite system in $cache"
	else
		echo "$who: waiting for another release or verify to finish with the" \
			"$suite system in $cache"
	fi
	quietly flock "$1" "$lock"
}
lock_cache -s
if $remake || ! intact; then
	# Another may have made it while this one waited.
	lock_cache -x
	rm -f -- "$cache"/*.part "$cache"/*.part.sha256
	if $remake; then
		echo "== the $suite system is behind its mirror"
		make_image
	elif ! intact; then
		[[ ! -e $image ]] || echo "== the $suite system in $cache is damaged"
		make_image
	fi
fi
