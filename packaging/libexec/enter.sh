#!/usr/bin/env bash
# Builds a source release in the clean system --tree, which system.sh
# keeps unpacked in the cache, sealed off from this machine: in a user
# namespace whose IDs belong to no account here (the user's subordinate
# IDs, or as root a range that no account, group or subordinate range
# holds), with mount, PID and network namespaces of its own from the start,
# inside.sh lays an overlay of the build's own over the system, which the
# system is never written through, makes that its root, and leaves nothing
# of this machine's tree or network in it.  Its /build holds the source
# release and, with --dates, the dates of the archive that the system's
# packages came from, and nothing else of a release; none of what the
# source release brings runs out here, and it runs in a user namespace
# beneath that one, with a bound of processes, file size and time.  The
# build's writes are in a directory of the cache of its own (its path in
# WORK/run), removed when it ends.  Only once nothing runs in the
# namespaces are the files it made taken: regular files alone, by plain
# names, into WORK/out.
#
# --layout names the release's own build, inside: libexec (1.2.2 on:
# packaging/libexec/build.sh), or system (before 1.2.2: packaging/build).
#
# Usage: enter.sh --work DIR --tree DIR --source TARBALL --jobs N
#                 [--layout libexec|system] [--dates FILE] ARCH...
set -euo pipefail
export LC_ALL=C
umask 022
who=enter
# shellcheck source=prelude.bash
. "$(dirname -- "$0")/prelude.bash"
quit_on_signals

usage="usage: enter.sh --work DIR --tree DIR --source TARBALL --jobs N \
[--layout libexec|system] [--dates FILE] ARCH..."
work='' tree='' tarball='' jobs='' dates=/dev/null layout=libexec
while (($#)); do
	case $1 in
	--help)
		echo "$usage"
		exit 0
		;;
	--work | --source | --dates)
		(($# >= 2)) || fail "$1 needs a file or directory"
		[[ $1 != --work ]] || work=$(realpath -m -- "$2")
		[[ $1 != --source ]] || tarball=$(realpath -e -- "$2") ||
			fail "there is no source release $2"
		[[ $1 != --dates ]] || dates=$(realpath -e -- "$2") ||
			fail "there is no file of the archive's dates $2"
		shift 2
		;;
	--tree)
		[[ $# -ge 2 && $2 == /* ]] || fail "$1 needs an absolute path"
		tree=$2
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
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
archs=("$@")
if [[ -z $work || -z $tree || -z $tarball || -z $jobs ]] ||
	((${#archs[@]} == 0)); then
	fail "$usage"
fi
out=$(build_path "$work" out)
note=$(build_path "$work" run)
systems=${tree%/*}
suite=$(build_suite)
mapfile -t sealed < <(sealed_namespace "$work")
((${#sealed[@]})) || fail "no range of IDs is free for the build system's user namespace"
# A bound on what a build may take: its processes (those of the
# namespace's root, whose ID is no one else's), the size of any one file
# it writes, and its time.
bounds=("${orphan_kill[@]}" prlimit --nproc=8192 --fsize=$((1 << 30)) --
	timeout --foreground --kill-after=10 4h)

run=''
# shellcheck disable=SC2317 # the EXIT trap runs it
finish() {
	[[ -z $run ]] || remove "$run"
}
trap finish EXIT
mkdir -p "$out" || fail "cannot make $out"
# Shared while it builds, so that no other release or verify removes the
# system under it.
exec {held}<"$tree" || fail "there is no $suite system $tree: system.sh makes it"
flock -n -s "$held" || quietly flock -s "$held"
[[ -d $tree ]] || fail "the $suite system $tree was removed before the build began"
# Where the build's writes go: beside the systems, whose directory the
# namespace's root can pass through from where it starts, and no one
# else can write in.
run=$(mktemp -d "$systems/run.XXXXXX") || fail "cannot make a directory for the build in \
	$systems, beside the system, where a build keeps its writes: the cache must be writable"
echo "$run" >"$note"
# Held while it builds, so that no system.sh clears it away meanwhile.
exec {busy}<"$run"
flock -x "$busy"
chmod 0711 -- "$run"
mkdir -m 0755 -- "$run/upper" "$run/work" "$run/root"
for dir in upper work root; do
	give "$run/$dir" || fail "cannot give $run/$dir to the build system's user namespace"
done

options=(--source "${tarball##*/}" --jobs "$jobs" --layout "$layout"
	--tree "${tree##*/}" --run "${run##*/}")
# What it reads of this machine is opened here: the source release (3) and
# the archive's dates (4).
script=$(<"$libexec/inside.sh")
# With no environment of this machine's, and what it prints through a pipe
# that shows control characters as escapes (escape.pl): the build gets no
# terminal, and can move no cursor over what is printed here.  The shell
# of the pipe says nothing of a signal that ends it: the caller does; and
# it dies with this script, as every hop to the build does.
status=0
# shellcheck disable=SC2016 # bash's own arguments
quietly env -C "$systems" "${orphan_kill[@]}" bash -c 'set -o pipefail
	"$@" 2>&1 | perl -- '"${libexec@Q}"'/escape.pl' bash \
	"${bounds[@]}" "${sealed[@]}" env -i bash -c "$script" inside.sh "${options[@]}" "${archs[@]}" \
	3<"$tarball" 4<"$dates" {held}<&- {busy}<&- 2>/dev/null || status=$?
# A reader gone, which the caller names.
((status != 141)) || exit 141
if ((status)); then
	room=$(df --output=avail -B1M -- "$run" 2>/dev/null | tail -n 1) || room=''
	[[ ! ${room// /} =~ ^[0-9]+$ ]] || ((room > 64)) ||
		fail "the build in the $suite system failed: the file system of $systems is full"
	((status != 124 && status != 137)) ||
		fail "the build in the $suite system did not end within its 4 hours"
	fail "the build in the $suite system failed"
fi

# Nothing runs in the namespaces any more: what the build wrote is what
# it left.
made=$run/upper/build/out
[[ -d $run/upper/build && ! -L $run/upper/build && -d $made && ! -L $made ]] ||
	fail "the build left no directory /build/out"
odd=$(not_plain_files "$made")
[[ -z $odd ]] || fail "the build left in /build/out what is not a regular \
file by a plain name: ${odd//$'\n'/ }"
# No larger than a release's file may be, by its size alone: it is not read.
big=$(find "$made" -mindepth 1 -maxdepth 1 -type f -size +256M -printf '%P (%s bytes) ')
[[ -z $big ]] || fail "the build left in /build/out files larger than a \
release's may be (256 MiB): $big"
find "$made" -mindepth 1 -maxdepth 1 -type f -exec cp -t "$out/" -- {} + ||
	fail "cannot take what the build made from $made"
