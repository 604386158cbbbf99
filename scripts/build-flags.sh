# Sourced by build.sh and fuzz.sh: ZELTA_FLAG_ARGS holds the cmake arguments
# that follow from ZELTA_DEBUG_INFO (ON by default; OFF keeps -O2 and drops -g)
# and ZELTA_OPTIMIZE_TESTS (ON by default; OFF compiles the test programs'
# own sources at -O0). ZELTA_OPT_LEVEL (default -O2) is the optimisation.
ZELTA_FLAG_ARGS=()
opt="${ZELTA_OPT_LEVEL:--O2}"
if [ "${ZELTA_DEBUG_INFO:-ON}" = "OFF" ]; then
  ZELTA_FLAG_ARGS+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -DNDEBUG")
else
  ZELTA_FLAG_ARGS+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -g -DNDEBUG")
fi
ZELTA_FLAG_ARGS+=(-DZELTA_OPTIMIZE_TESTS="${ZELTA_OPTIMIZE_TESTS:-ON}")
