#!/usr/bin/env bash
# Builds one architecture in WORK/build-ARCH on up to --cores cores: a static
# build with warnings as errors, its whole test suite (under QEMU where
# foreign) and its checked packages.  In WORK/logs: ARCH-STEP.log, the steps
# begun in ARCH.steps, the one that failed in ARCH.failed, and its table row
# in ARCH.row once all pass and its packages are in OUT.
#
# Usage: build-one.sh --out DIR --cores N ARCH
#        (the source tree is the one this script is in; WORK is DIR's parent)
set -euo pipefail
umask 022
who=build
here=$(realpath -- "$(dirname -- "$0")")
# shellcheck source=prelude.bash
. "$here/prelude.bash"
src=${here%/packaging/libexec}
usage="usage: build-one.sh --out DIR --cores N ARCH"

out='' cores=''
while (($#)); do
	case $1 in
	--help) echo "$usage"; exit 0 ;;
	--out)
		(($# >= 2)) || fail "--out needs a directory"
		out=$2
		shift 2
		;;
	--cores)
		[[ ${2-} =~ ^[1-9][0-9]*$ ]] || fail "--cores takes a number, not ${2-nothing}"
		cores=$2
		shift 2
		;;
	-*) fail "unknown option $1; $usage" ;;
	*) break ;;
	esac
done
[[ $# == 1 && -n $out && -n $cores ]] || fail "$usage"
arch=$1
work=${out%/*}
logs=$work/logs
build=$work/build-$arch

step() { # arch step command...
	local arch=$1 what=$2
	shift 2
	echo "== $arch: $what"
	echo "$what" >>"$logs/$arch.steps"
	if ! "$@" >"$logs/$arch-$what.log" 2>&1; then
		echo "$what" >"$logs/$arch.failed"
		exit 1
	fi
}

# The whole suite, by ctest's list and report and the test program's list,
# asked in an empty environment.
# shellcheck disable=SC2317 # step runs it
whole_suite() { # build-dir
	local build=$1 emulator
	ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json" || return
	IFS=';' read -ra emulator < <(cache_value "$build" CMAKE_CROSSCOMPILING_EMULATOR)
	env -i "${emulator[@]}" "$build/tests/volumes_test" --gtest_list_tests \
		--gtest_output="json:$build/gtest-tests.json" >/dev/null || return
	perl "$here/whole-suite.pl" "$build/tests.json" "$build/tests.xml" "$build/gtest-tests.json"
}

options=(-DCMAKE_BUILD_TYPE=Release -DVOLUMES_STATIC=ON -DVOLUMES_TESTS=ON
	-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
if [[ $arch != "$(dpkg-architecture -qDEB_BUILD_ARCH)" ]]; then
	triplet=$(architecture "$arch" triplet) ||
		fail "$arch is not an architecture that volumes is released for"
	options+=(--toolchain "$src/cmake/toolchains/$triplet.cmake")
fi
step "$arch" configure cmake -S "$src" -B "$build" "${options[@]}"
step "$arch" build cmake --build "$build" -j "$cores"
step "$arch" test ctest --test-dir "$build" --output-on-failure -j "$cores" --no-tests=error \
	--output-junit "$build/tests.xml"
step "$arch" "whole test suite" whole_suite "$build"
step "$arch" pack cmake --build "$build" --target package
step "$arch" packages "$src/tests/check-packages" "$build"
# The tarball, then the .deb.
mapfile -t packed <"$build/packages"
cp -- "${packed[@]/#/$build/}" "$out/"
tests=$(perl -MJSON::PP -0777 -ne 'print scalar @{decode_json($_)->{tests}}' "$build/tests.json")
size=$(tar -xzOf "$build/${packed[0]}" --wildcards '*/bin/volumes' | wc -c)
printf '%-8s %6s %12s\n' "$arch" "$tests" "$size" >"$logs/$arch.row"
exit 0
