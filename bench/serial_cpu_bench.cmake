# The serial reader's CPU cost while waiting (see serial_cpu_bench.cpp).
if(WIN32)
  set(serial_bench_platform serial_cpu_time_win32.cpp ${PROJECT_SOURCE_DIR}/tests/serial/pty_pair_win32.cpp)
else()
  set(serial_bench_platform serial_cpu_time_posix.cpp ${PROJECT_SOURCE_DIR}/tests/serial/pty_pair_posix.cpp)
endif()
add_executable(serial_cpu_bench serial_cpu_bench.cpp ${serial_bench_platform})
target_link_libraries(serial_cpu_bench PRIVATE mervane_serial)
target_include_directories(serial_cpu_bench PRIVATE ${PROJECT_SOURCE_DIR})
