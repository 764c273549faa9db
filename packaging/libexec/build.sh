#!/usr/bin/env bash
# Builds a source release in the build system: each architecture as build-one.sh ARCH
# with its share of the cores, up to --jobs at a time, the first to fail stopping the
# others; then OUT holds the source release, the packages and the buildinfo (with the
# dates of an "archive" file beside TARBALL), and the tests and sizes are printed.
#
# Usage: build.sh --source TARBALL --out DIR --jobs N ARCH...
#        (TARBALL unpacked beside it; the build trees and logs go beside DIR)
set -euo pipefail
umask 022
who=build
here=$(realpath -- "$(dirname -- "$0")")
# shellcheck source=prelude.bash
. "$here/prelude.bash"

usage="usage: build.sh --source TARBALL --out DIR --jobs N ARCH..."
tarball='' out='' jobs=''
while (($#)); do
	case $1 in
	--help) echo "$usage"; exit 0 ;;
	--source | --out)
		(($# >= 2)) || fail "$1 needs a file or directory"
		if [[ $1 == --source ]]; then tarball=$2; else out=$2; fi
		shift 2
		;;
	--jobs)
		[[ ${2-} =~ ^[1-9][0-9]*$ ]] || fail "--jobs takes a number, not ${2-nothing}"
		jobs=$2
		shift 2
		;;
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
archs=("$@")
[[ -n $out && -n $jobs && ${#archs[@]} -gt 0 ]] || fail "$usage"
work=${out%/*}
logs=$work/logs

[[ -f $tarball ]] || fail "there is no source release ${tarball:-named}"
mkdir -p "$out" "$logs"
cd -- "$work"
((jobs <= ${#archs[@]})) || jobs=${#archs[@]}
share=$((($(nproc) + jobs - 1) / jobs))

# Each job a session of its own, so that a failure stops all the others started.
declare -A running=()
failed='' next=0
while ((next < ${#archs[@]} || ${#running[@]})); do
	while [[ -z $failed ]] && ((next < ${#archs[@]} && ${#running[@]} < jobs)); do
		setsid "$here/build-one.sh" --out "$out" --cores "$share" "${archs[next]}" &
		running[$!]=${archs[next]}
		next=$((next + 1))
	done
	((${#running[@]})) || break
	status=0
	# wait -n leaves ended unset where it returns for a job that bash
	# reaped first, whose status wait PID still gives.
	wait -n -p ended "${!running[@]}" 2>/dev/null || status=$?
	if [[ -z ${ended-} ]]; then
		ended=''
		for pid in "${!running[@]}"; do
			kill -0 "$pid" 2>/dev/null && continue
			ended=$pid status=0
			wait "$pid" 2>/dev/null || status=$?
			# Not known to wait after all: one without its row failed.
			((status != 127)) || [[ ! -f $logs/${running[$ended]}.row ]] || status=0
			break
		done
		# None ended after all: no busy loop.
		[[ -n $ended ]] || { sleep 0.1 && continue; }
	fi
	arch=${running[$ended]}
	unset "running[$ended]"
	if ((status)) && [[ -z $failed ]]; then
		failed=$arch
		for pid in "${!running[@]}"; do
			kill -TERM -- "-$pid" 2>/dev/null || true
		done
	fi
done
if [[ -n $failed ]]; then
	what=$(cat "$logs/$failed.failed" 2>/dev/null) || what=''
	# Failed outside a step: the log of the last step it began.
	[[ -n $what ]] || what=$(tail -n 1 "$logs/$failed.steps" 2>/dev/null) || what=''
	[[ -z $what || ! -f $logs/$failed-$what.log ]] || tail -n 40 "$logs/$failed-$what.log" >&2
	fail "$failed: ${what:-its build} failed"
fi

cp -- "$tarball" "$out/"
dates=()
[[ ! -f ${tarball%/*}/archive ]] || dates=(--dates "${tarball%/*}/archive")
"$here/buildinfo.sh" --out "$out" --build "$work/build-${archs[0]}" "${dates[@]}" "${archs[@]}"
echo
printf '%-8s %6s %12s\n' arch tests "size (bytes)"
for arch in "${archs[@]}"; do
	cat "$logs/$arch.row"
done
