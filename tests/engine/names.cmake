# Names in legacy code pages, chosen entries and opening one file.
tdr_test(engine_name_encoding_test SOURCES name_encoding_test.cpp)
