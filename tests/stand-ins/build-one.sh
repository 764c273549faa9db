#!/usr/bin/env bash
# Stands in for packaging/libexec/build-one.sh in tests/check-build: it
# records its steps and their logs as that one does, each after a pause
# of up to 40 ms, and the architecture $FAIL_ARCH fails at the step
# $FAIL_STEP as $FAIL_HOW says: "step", as a step's command fails (named
# in ARCH.failed); "exit", outside a step; "killed", by SIGKILL.  Any
# other writes its row of the table.
#
# Usage: build-one.sh --out DIR --cores N ARCH
set -euo pipefail
if [[ ${1-} == --help ]]; then
	echo "usage: build-one.sh --out DIR --cores N ARCH"
	exit 0
fi
out=$2 arch=$5
logs=${out%/*}/logs
for step in configure build test packages; do
	echo "$step" >>"$logs/$arch.steps"
	echo "the end of $arch's $step log" >"$logs/$arch-$step.log"
	sleep "0.0$((RANDOM % 5))"
	if [[ $arch == "${FAIL_ARCH-}" && $step == "${FAIL_STEP-}" ]]; then
		case ${FAIL_HOW-} in
		step)
			echo "$step" >"$logs/$arch.failed"
			exit 1
			;;
		exit) exit 3 ;;
		killed) kill -KILL "$$" ;;
		esac
	fi
done
printf '%-8s %6s %12s\n' "$arch" 1 1 >"$logs/$arch.row"
