#!/usr/bin/env bash
# Prints the Debian archive this machine's apt uses, as apt reads its
# sources and fetched Release files: the base URI of the first index target
# of Origin and Label "Debian", or with "security", Label "Debian-Security".
# Prints nothing where there is none.
#
# Usage: mirror.sh [security]
set -euo pipefail
export LC_ALL=C
label=Debian
case ${1-} in
'') ;;
security) label=Debian-Security ;;
--help) echo "usage: mirror.sh [security]"; exit 0 ;;
*) echo "usage: mirror.sh [security]" >&2; exit 2 ;;
esac
# shellcheck disable=SC2016 # apt's own placeholder
apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 'Origin: Debian' \
	"Label: $label" 2>/dev/null | sed -n '1s|/*$||p'
