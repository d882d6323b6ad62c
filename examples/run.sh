#!/bin/sh
# Runs the example control file with the given program: temperature and precipitation of a
# small basin interpolated from station data over three days (every submodel switched off);
# grids and statistics go to examples/output.
prog=${1:-../build/quenorkef}
case "$prog" in
  /*) ;;
  *) prog="$(pwd)/$prog" ;;
esac
cd "$(dirname "$0")" || exit 1
mkdir -p output
"$prog" example.cntrl
status=$?
echo "quenorkef exited with status $status"
exit $status
