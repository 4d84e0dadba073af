# The benchmarks' yardsticks, built from the tag bench-baseline (the code before the packer's free
# lists were made flat, its search pipelined and the PNG encoder's filters vectorised onto ISA-L's
# deflate), never kept as copies in the tree:
# - nest_baseline, that commit's core/nest: zero_waste_bench times one maxrects run and the whole
#   search against it in the same iterations and checks that both place alike; the maxrects tests
#   compare placements with it;
# - png_baseline, that commit's PNG encoder: png_bench times and sizes today's encoders against it,
#   round by round on the same load.
find_package(TBB REQUIRED)
find_package(ZLIB REQUIRED)
tq_add_baseline(nest_baseline TAG bench-baseline FOLDER core/nest NAMESPACE nest
  FILES arith.hpp maxrects.hpp nest.hpp geometry.cpp groups.cpp maxrects.cpp nest.cpp order.cpp result.cpp search.cpp
        shelf.cpp
  LIBS tq_job TBB::tbb)
tq_add_baseline(png_baseline TAG bench-baseline FOLDER core/raster NAMESPACE output FILES png.hpp png.cpp
  LIBS tq_image ZLIB::ZLIB TBB::tbb)
