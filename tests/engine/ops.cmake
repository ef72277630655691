# The probe, listing, hashing and job side of the engine.
tdr_test(engine_ops_test SOURCES commands_test.cpp parsers_test.cpp LIBS PkgConfig::SODIUM)
