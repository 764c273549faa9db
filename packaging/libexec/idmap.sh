#!/usr/bin/env bash
# What unshare runs as newuidmap and newgidmap where root, which needs no
# subordinate IDs, maps the build system's namespace: the map in one write.
#
# Usage: newuidmap|newgidmap PID INNER OUTER COUNT [INNER OUTER COUNT...]
set -euo pipefail
case ${0##*/} in
newuidmap) file=uid_map ;;
newgidmap) file=gid_map ;;
*)
	usage="usage: newuidmap|newgidmap PID INNER OUTER COUNT... (links to idmap.sh by those names)"
	[[ ${1-} == --help ]] || { echo "$usage" >&2; exit 1; }
	echo "$usage"
	exit 0
	;;
esac
if ! [[ ${1-} =~ ^[0-9]+$ && $# -ge 4 && $((($# - 1) % 3)) == 0 ]]; then
	echo "${0##*/}: usage: ${0##*/} PID INNER OUTER COUNT..." >&2
	exit 1
fi
pid=$1
shift
map=''
while (($#)); do
	[[ $1$2$3 =~ ^[0-9]+$ ]] || { echo "${0##*/}: not a number in $1 $2 $3" >&2; exit 1; }
	map+="$1 $2 $3"$'\n'
	shift 3
done
printf '%s' "$map" >"/proc/$pid/$file"
