# Sourced by the benchmark scripts, from the source tree's root with $out
# set: a release build of the project in $out/project and of the
# comparison programs and the measuring tool (bench/) in $out/tools.
echo "Building (release) in build-bench/ ..." >&2
cmake -S . -B "$out/project" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDARV_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/project" >/dev/null
cmake -S bench -B "$out/tools" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/tools" >/dev/null
