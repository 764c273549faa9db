#!/usr/bin/env bash
# Builds a source release in a fresh copy of the clean system that
# system.sh keeps (--image, in the cache --cache), sealed off from this machine: the copy is unpacked into
# WORK/system in a user namespace whose IDs belong to no account here (the
# user's subordinate IDs, or as root a range that no account, group or
# subordinate range holds), and inside.sh, in that namespace and mount and
# PID namespaces of its own, makes the copy its root and leaves nothing of
# this machine's tree in it.  The copy holds the source release, and with
# --pin the buildinfo, and nothing else of a release; none of what the
# source release brings runs out here.  inside.sh pins the package
# versions that the buildinfo names (those it cannot get go to
# WORK/unavailable), or, without --pin, says whether the system is behind
# its mirror (with --if-behind stop, where the cache can be written, it
# then writes WORK/behind and builds nothing, for the caller to make the
# system again); then the source release builds with no network.  Only
# then, once nothing runs in the namespaces, are the files it made taken:
# regular files alone, by plain names, into WORK/out.
#
# --layout names the release's own build, inside: libexec (1.2.2 on:
# packaging/libexec/build.sh), or system (before 1.2.2: packaging/build).
#
# Usage: enter.sh --work DIR --cache DIR --image FILE --source TARBALL --jobs N
#                 [--layout libexec|system] [--pin BUILDINFO | --if-behind stop|use]
#                 ARCH...
set -euo pipefail
export LC_ALL=C
umask 022
who=enter
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"
quit_on_signals

usage="usage: enter.sh --work DIR --cache DIR --image FILE --source TARBALL --jobs N \
[--layout libexec|system] [--pin BUILDINFO | --if-behind stop|use] ARCH..."
work='' cache='' image='' tarball='' jobs='' pin='' if_behind=use layout=libexec
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--work | --source | --pin)
		(($# >= 2)) || fail "$1 needs a file or directory"
		[[ $1 != --work ]] || work=$(realpath -m -- "$2")
		[[ $1 != --source ]] || tarball=$(realpath -e -- "$2") ||
			fail "there is no source release $2"
		[[ $1 != --pin ]] || pin=$(realpath -e -- "$2") ||
			fail "there is no buildinfo $2"
		shift 2
		;;
	--cache | --image)
		[[ $# -ge 2 && $2 == /* ]] || fail "$1 needs an absolute path"
		[[ $1 == --cache ]] && cache=$2 || image=$2
		shift 2
		;;
	--jobs)
		[[ ${2-} =~ ^[1-9][0-9]*$ ]] || fail "--jobs takes a number, not ${2-nothing}"
		jobs=$2
		shift 2
		;;
	--layout)
		[[ ${2-} == libexec || ${2-} == system ]] || fail "--layout takes libexec or system"
		layout=$2
		shift 2
		;;
	--if-behind)
		[[ ${2-} == stop || ${2-} == use ]] || fail "--if-behind takes stop or use"
		if_behind=$2
		shift 2
		;;
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
archs=("$@")
if [[ -z $work || -z $cache || -z $image || -z $tarball || -z $jobs ]] ||
	((${#archs[@]} == 0)); then
	fail "$usage"
fi
out=$(build_path "$work" out)
copy=$(build_path "$work" system)
unavailable=$(build_path "$work" unavailable)
behind=$(build_path "$work" behind)
suite=$(build_suite)
mapfile -t sealed < <(sealed_namespace "$work")
((${#sealed[@]})) || fail "no range of IDs is free for the build system's user namespace"

# shellcheck disable=SC2317 # the EXIT trap runs it
finish() {
	[[ ! -e $copy ]] || remove "$copy"
}
trap finish EXIT
mkdir -p "$out" || fail "cannot make $out"
[[ ! -e $copy ]] || fail "$copy is there already"
# The namespace's root reaches the copy through this directory alone, which
# only the user's own can reach.
chmod 0711 -- "$work" || fail "cannot let the build system's user namespace into $work"
mkdir -m 0755 -- "$copy"
give "$copy" || fail "cannot give $copy to the build system's user namespace"
# Shared, so that no system is made again or removed while it is copied.
exec {lock}<"$cache"
if ! flock -n -s "$lock"; then
	echo "$who: waiting for another release or verify to finish making" \
		"the $suite system in $cache"
	quietly flock -s "$lock"
fi
[[ -f $image ]] || fail "there is no $suite system in $cache: system.sh makes it"
[[ -w $cache ]] || if_behind=use
# Without its device nodes, which a user namespace cannot make.  The
# namespace's root cannot read the cache: tar reads the system from here.
# shellcheck disable=SC2016 # sh's own
quietly env -C "$copy" "${sealed[@]}" sh -c 'exec tar -xf - --numeric-owner \
	--exclude="./dev/*" <&3' sh 3<"$image" {lock}<&- ||
	fail "cannot unpack the $suite system from $image"
exec {lock}<&-
# Its root is the ID meant, and no account's: not this user, not root.
read -r uid gid < <(sealed_root)
owner=$(stat -c '%u %g' -- "$copy/usr")
[[ $owner == "$uid $gid" ]] || fail "the build system's user namespace \
maps its root to $owner, not to $uid $gid"

options=(--source "${tarball##*/}" --jobs "$jobs" --layout "$layout")
if [[ -n $pin ]]; then
	options+=(--pin "${pin##*/}")
else
	options+=(--if-behind "$if_behind")
fi
rm -f -- "$behind" "$unavailable"
# What it reads and writes of this machine is opened here: the source
# release (3), the buildinfo (4), and the versions it could not get (5)
# and whether the system is behind (6), which it closes before the build.
script=$(<"$libexec/inside.sh")
# With no environment of this machine's, and what it prints through a pipe
# with no control characters, a line at a time: the build gets no
# terminal, and can move no cursor over what is printed here.  The shell
# of the pipe says nothing of a signal that ends it: the caller does.
# shellcheck disable=SC2016 # bash's own arguments
quietly env -C "$work" bash -c 'set -o pipefail
	"$@" 2>&1 | perl -- '"${libexec@Q}"'/escape.pl' bash \
	"${sealed[@]}" env -i bash -c "$script" inside.sh "${options[@]}" "${archs[@]}" \
	3<"$tarball" 4<"${pin:-/dev/null}" 5>"$unavailable" 6>"$behind" 2>/dev/null ||
	fail "the build in the $suite system failed"
[[ -s $unavailable ]] || rm -f -- "$unavailable"
[[ -s $behind ]] || rm -f -- "$behind"
[[ ! -e $behind ]] || exit 0

# Nothing runs in the copy any more: what it holds is what the build left.
made=$copy/build/out
[[ -d $copy/build && ! -L $copy/build && -d $made && ! -L $made ]] ||
	fail "the build left no directory /build/out"
odd=$(not_plain_files "$made")
[[ -z $odd ]] || fail "the build left in /build/out what is not a regular \
file by a plain name: ${odd//$'\n'/ }"
find "$made" -mindepth 1 -maxdepth 1 -type f -exec cp -t "$out/" -- {} + ||
	fail "cannot take what the build made from $made"
