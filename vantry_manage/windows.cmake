# Windows: vantry_manage.dll is the tracing store (windows/tracing_exports.cc),
# which writes each store call to the file named by init's location. It and
# the test host serve the Windows leg (windows/run_leg.sh).
add_library(vantry_manage SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tracing_store.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/store_exports.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/session_report.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/windows/tracing_exports.cc)
target_compile_definitions(vantry_manage PRIVATE VANTRY_MANAGE_BUILD)
target_include_directories(vantry_manage PUBLIC ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantry_manage PRIVATE vantry_store)
set_target_properties(vantry_manage PROPERTIES PREFIX "" IMPORT_PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_options(vantry_manage PRIVATE -static -static-libgcc
                    -static-libstdc++)

# The raising store (windows/raising_exports.cc), also named
# vantry_manage.dll, so it gets a folder of its own: the leg copies the
# transfer DLL and the host beside it.
add_library(vantry_manage_raising SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tracing_store.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/windows/raising_exports.cc)
target_compile_definitions(vantry_manage_raising PRIVATE VANTRY_MANAGE_BUILD)
target_include_directories(vantry_manage_raising PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantry_manage_raising PRIVATE vantry_store)
set_target_properties(vantry_manage_raising PROPERTIES PREFIX "" IMPORT_PREFIX ""
                      OUTPUT_NAME vantry_manage
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/raising
                      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/raising-lib)
target_link_options(vantry_manage_raising PRIVATE -static -static-libgcc
                    -static-libstdc++)
