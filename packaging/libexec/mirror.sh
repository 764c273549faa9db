#!/usr/bin/env bash
# Prints the Debian archive this machine's apt uses, for mmdebstrap: the
# first deb URI of its sources whose path ends in /debian (or is a snapshot
# of it), which leaves out other vendors' repositories; with "security",
# Debian's security archive, whose path ends in /debian-security.  Prints
# nothing where there is none; mmdebstrap then picks its own.
#
# Usage: mirror.sh [security]
set -euo pipefail
# Case folding and character classes as apt means them, whatever the locale:
# under some, tolower("I") is not "i".
export LC_ALL=C
archive=debian
case ${1-} in
'') ;;
security) archive=debian-security ;;
--help)
	echo "usage: mirror.sh [security]"
	exit 0
	;;
*)
	echo "usage: mirror.sh [security]" >&2
	exit 2
	;;
esac

lists=() sources=()
shopt -s nullglob
[[ -f /etc/apt/sources.list ]] && lists+=(/etc/apt/sources.list)
lists+=(/etc/apt/sources.list.d/*.list)
sources=(/etc/apt/sources.list.d/*.sources)
shopt -u nullglob
while read -r uri; do
	if [[ $uri =~ ^[a-z+]+://[^[:space:]]*/($archive|archive/$archive/[0-9]{8}T[0-9]{6}Z)/?$ ]]; then
		echo "$uri"
		exit 0
	fi
done < <(
	((${#lists[@]} == 0)) || sed -n \
		's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]*\)\?\([^[:space:]]\+\).*/\2/p' \
		"${lists[@]}"
	((${#sources[@]} == 0)) || awk '
		function flush(  n, i, uri) {
			if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled != "no") {
				n = split(uris, uri)
				for (i = 1; i <= n; i++)
					print uri[i]
			}
			types = uris = enabled = field = ""
		}
		# Before the rules that skip comments and blanks, so that no stanza
		# runs on into the next file, however that one begins.
		FNR == 1 { flush() }
		/^#/ { next }
		/^[[:space:]]*$/ { flush(); next }
		/^[^[:space:]]/ {
			field = value = $0
			sub(/:.*/, "", field)
			field = tolower(field)
			sub(/^[^:]*:/, "", value)
		}
		# A folded value goes on where a line begins with white space; " ."
		# is an empty line of it.
		/^[[:space:]]/ && !/^[[:space:]]\.[[:space:]]*$/ { value = value "\n" $0 }
		field == "types" { types = value }
		field == "uris" { uris = value }
		field == "enabled" { enabled = tolower(value); gsub(/[[:space:]]/, "", enabled) }
		END { flush() }' "${sources[@]}"
)
