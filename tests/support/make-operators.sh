#!/bin/sh
# The test's operators, as real users: two careful members of dialout, one
# hostile member of it, and one user outside it. Root passes every permission
# check, so tests of owners, groups and modes run their programs as these.
# Made once per machine; running again changes nothing.
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the operators are not made, tests that need them skip"
    exit 0
fi
getent group dialout >/dev/null || groupadd --system dialout
for user in korvane-op1 korvane-op2 korvane-op3 korvane-guest; do
    if ! id -u "$user" >/dev/null 2>&1; then
        useradd --system --user-group --no-create-home --home-dir /nonexistent \
                --shell /usr/sbin/nologin "$user"
    fi
done
for user in korvane-op1 korvane-op2 korvane-op3; do
    id -nG "$user" | tr ' ' '\n' | grep -qx dialout || usermod -a -G dialout "$user"
done
echo "operators ready: korvane-op1 korvane-op2 korvane-op3 (dialout), korvane-guest"
