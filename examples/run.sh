#!/bin/sh
# Runs the example control file with the given program.
prog=${1:-../build/quenorkef}
"$prog"
status=$?
echo "quenorkef exited with status $status"
