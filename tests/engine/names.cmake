# Names in legacy code pages, chosen entries and opening one file.
tdr_test(engine_name_encoding_test SOURCES name_encoding_test.cpp extract_plan_test.cpp
                                          staging_record_test.cpp)
tdr_test(engine_7zz_legacy_names_test SOURCES real_7zz_legacy_names_test.cpp)
tdr_test(engine_7zz_open_entry_test SOURCES real_7zz_open_entry_test.cpp)
