#!/bin/sh
# Runs the example control file (every submodel switched off) with the given program.
prog=${1:-../build/quenorkef}
case "$prog" in
  /*) ;;
  *) prog="$(pwd)/$prog" ;;
esac
cd "$(dirname "$0")" || exit 1
"$prog" example.cntrl
status=$?
echo "quenorkef exited with status $status"
exit $status
