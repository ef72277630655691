# Names in legacy code pages, chosen entries and opening one file.
tdr_test(engine_name_encoding_test SOURCES name_encoding_test.cpp extract_plan_test.cpp
                                            extract_guard_test.cpp)
# The one table of encodings and the detector that weighs names.
tdr_test(engine_name_table_test SOURCES name_encoding_table_test.cpp name_detect_test.cpp)
# The record of staging folders is written by jobs on many threads at once.
tdr_test(engine_staging_record_test SOURCES staging_record_test.cpp LABELS concurrency)
tdr_test(engine_7zz_legacy_names_test SOURCES real_7zz_legacy_names_test.cpp)
tdr_test(engine_7zz_name_formats_test SOURCES real_7zz_name_formats_test.cpp)
# Archives of the ZS engine's methods, with the official archiver and with that engine.
tdr_test(engine_7zz_zs_methods_test SOURCES real_7zz_zs_methods_test.cpp)
tdr_test(engine_7zz_open_entry_test SOURCES real_7zz_open_entry_test.cpp)
