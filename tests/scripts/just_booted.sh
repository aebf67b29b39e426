#!/usr/bin/env bash
# Runs test programs on the monotonic clock of a machine started half a minute
# ago, as a laptop just switched on or a fresh CI machine has it: a time that
# stands for "never" must not read as a moment of the clock's first hour.
# A time namespace sets the clock; where the machine refuses one (no user
# namespaces, an old kernel), the check is skipped with the reason.
set -u
up=$(cut -d. -f1 /proc/uptime)
offset=$((30 - up))
as=()
[ "$(id -u)" -eq 0 ] || as=(--user --map-current-user)
if ! probe=$(unshare "${as[@]}" --time --monotonic="$offset" true 2>&1); then
  echo "skipped: this machine refuses a time namespace: $probe"
  exit 77
fi
status=0
for program in "$@"; do
  unshare "${as[@]}" --time --monotonic="$offset" "$program" --gtest_brief=1 || status=1
done
exit $status
