# The probe, listing, hashing and job side of the engine.
tdr_test(engine_ops_test SOURCES commands_test.cpp parsers_test.cpp LIBS PkgConfig::SODIUM)
tdr_test(engine_7zz_test SOURCES real_7zz_test.cpp real_7zz_untrusted_test.cpp
                                   real_7zz_messages_test.cpp LIBS PkgConfig::SODIUM)
tdr_test(engine_jobs_concurrency_test SOURCES jobs_concurrency_test.cpp LABELS concurrency)
