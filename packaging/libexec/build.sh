#!/usr/bin/env bash
# Builds a source release as every release is built, in the fresh copy of
# the clean system that enter.sh gives it, with no network: for each
# architecture named, side by side up to --jobs at a time, a static build
# with warnings as errors, its whole test suite (under QEMU where the
# architecture is not this system's), and its packages, made by the
# package target and checked by tests/check-packages.  Each architecture
# has a build tree and logs of its own and its share of the cores, and
# runs as build.sh --one ARCH; the first to fail stops the others.  Then
# OUT holds the source release, the packages and, by buildinfo.sh, the
# buildinfo, and a table of the tests and sizes is printed, in release
# order.  The job count goes into no file.
#
# Usage: build.sh --source TARBALL --out DIR --jobs N ARCH...
#        (TARBALL unpacked beside it; the build trees and logs go beside DIR)
set -euo pipefail
umask 022
who=build
here=$(realpath -- "$(dirname -- "$0")")
# shellcheck source=prelude.bash
. "$here/prelude.bash"
src=${here%/packaging/libexec}

tarball='' out='' jobs='' one=''
while (($#)); do
	case $1 in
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
	# One architecture's build, in a job of its own.
	--one)
		(($# >= 2)) || fail "--one needs an architecture"
		one=$2
		shift 2
		;;
	-*) fail "unknown option $1" ;;
	*) break ;;
	esac
done
archs=("$@")
if [[ -z $out || -z $jobs ]] || { [[ -z $one ]] && ((${#archs[@]} == 0)); }; then
	fail "usage: build.sh --source TARBALL --out DIR --jobs N ARCH..."
fi
work=${out%/*}
logs=$work/logs

step() { # arch step command...
	local arch=$1 what=$2
	shift 2
	echo "== $arch: $what"
	echo "$what" >"$logs/$arch.began"
	if ! "$@" >"$logs/$arch-$what.log" 2>&1; then
		echo "$what" >"$logs/$arch.failed"
		exit 1
	fi
}

# The whole suite and nothing less, as whole-suite.pl reads it from ctest's
# list and report (tests.xml, which the test step writes) and from the
# tests that the test program lists, asked in an empty environment.
whole_suite() { # build-dir
	local build=$1 emulator
	ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json" ||
		return
	IFS=';' read -ra emulator < <(cache_value "$build" CMAKE_CROSSCOMPILING_EMULATOR)
	env -i "${emulator[@]}" "$build/tests/volumes_test" --gtest_list_tests \
		--gtest_output="json:$build/gtest-tests.json" >/dev/null || return
	perl "$here/whole-suite.pl" "$build/tests.json" "$build/tests.xml" \
		"$build/gtest-tests.json"
}

if [[ -n $one ]]; then
	arch=$one build=$work/build-$one
	options=(-DCMAKE_BUILD_TYPE=Release -DVOLUMES_STATIC=ON
		-DVOLUMES_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
	if [[ $arch != "$(dpkg-architecture -qDEB_BUILD_ARCH)" ]]; then
		triplet=$(architecture "$arch" 2) ||
			fail "$arch is not an architecture that volumes is released for"
		options+=(--toolchain "$src/cmake/toolchains/$triplet.cmake")
	fi
	step "$arch" configure cmake -S "$src" -B "$build" "${options[@]}"
	step "$arch" build cmake --build "$build" -j "$jobs"
	step "$arch" test ctest --test-dir "$build" --output-on-failure \
		-j "$jobs" --no-tests=error --output-junit "$build/tests.xml"
	step "$arch" "whole test suite" whole_suite "$build"
	step "$arch" pack cmake --build "$build" --target package
	step "$arch" packages "$src/tests/check-packages" "$build"
	# The tarball, then the .deb.
	mapfile -t packed <"$build/packages"
	cp -- "${packed[@]/#/$build/}" "$out/"
	tests=$(perl -MJSON::PP -0777 -ne 'print scalar @{decode_json($_)->{tests}}' \
		"$build/tests.json")
	size=$(tar -xzOf "$build/${packed[0]}" --wildcards '*/bin/volumes' | wc -c)
	printf '%-8s %6s %12s\n' "$arch" "$tests" "$size" >"$logs/$arch.row"
	exit 0
fi

[[ -f $tarball ]] || fail "there is no source release ${tarball:-named}"
mkdir -p "$out" "$logs"
cd -- "$work"
((jobs <= ${#archs[@]})) || jobs=${#archs[@]}
share=$((($(nproc) + jobs - 1) / jobs))

# Each job is a session of its own, so that a failure stops all that the
# others started.
declare -A running=()
failed='' next=0
while ((next < ${#archs[@]} || ${#running[@]})); do
	while [[ -z $failed ]] && ((next < ${#archs[@]} && ${#running[@]} < jobs)); do
		setsid "$0" --out "$out" --jobs "$share" --one "${archs[next]}" &
		running[$!]=${archs[next]}
		next=$((next + 1))
	done
	((${#running[@]})) || break
	status=0 ended=''
	wait -n -p ended "${!running[@]}" 2>/dev/null || status=$?
	if [[ -z $ended ]]; then
		# bash reaped it first, and keeps no status: an architecture that
		# ended without its row failed.
		for pid in "${!running[@]}"; do
			kill -0 "$pid" 2>/dev/null || { ended=$pid && break; }
		done
		[[ -n $ended ]] || continue
		status=0
		[[ -f $logs/${running[$ended]}.row ]] || status=1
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
	[[ -n $what ]] || what=$(cat "$logs/$failed.began" 2>/dev/null) || what=''
	[[ -z $what || ! -f $logs/$failed-$what.log ]] || tail -n 40 "$logs/$failed-$what.log" >&2
	fail "$failed: ${what:-its build} failed"
fi

cp -- "$tarball" "$out/"
"$here/buildinfo.sh" --out "$out" --build "$work/build-${archs[0]}" "${archs[@]}"
echo
printf '%-8s %6s %12s\n' arch tests "size (bytes)"
for arch in "${archs[@]}"; do
	cat "$logs/$arch.row"
done
