# The probe, listing, hashing and job side of the engine.
tdr_test(engine_ops_test SOURCES commands_test.cpp plan_test.cpp listing_text_test.cpp hash_table_test.cpp
                         engine_info_test.cpp progress_prefix_test.cpp follow_run_test.cpp
                         failure_text_test.cpp password_candidates_test.cpp
                         LIBS PkgConfig::SODIUM)
tdr_test(engine_7zz_test SOURCES real_7zz_test.cpp real_7zz_untrusted_test.cpp
                                   real_7zz_messages_test.cpp list_stream_test.cpp
                                   real_7zz_held_back_test.cpp LIBS PkgConfig::SODIUM)
tdr_test(engine_jobs_concurrency_test SOURCES jobs_concurrency_test.cpp target_locks_test.cpp
                                      LABELS concurrency)
tdr_test(engine_7zz_names_test SOURCES real_7zz_names_test.cpp)
tdr_test(engine_7zz_many_test SOURCES real_7zz_many_test.cpp LABELS slow)
tdr_test(engine_jobs_stress_test SOURCES jobs_stress_test.cpp LABELS concurrency)
target_compile_definitions(engine_jobs_stress_test PRIVATE TDR_FAKE_ENGINE="$<TARGET_FILE:fake_engine>")
add_dependencies(engine_jobs_stress_test fake_engine)
tdr_test(engine_tarball_test SOURCES tarball_test.cpp LABELS concurrency)
tdr_test(engine_7zz_rar_test SOURCES real_7zz_rar_test.cpp real_7zz_sfx_test.cpp)
# Encrypted RAR archives are written with OpenSSL's ciphers, on the systems that have it.
if(NOT WIN32)
  pkg_check_modules(CRYPTO IMPORTED_TARGET libcrypto)
  if(CRYPTO_FOUND)
    tdr_test(engine_7zz_rar_crypto_test SOURCES real_7zz_rar_crypto_test.cpp
                                          LIBS PkgConfig::CRYPTO)
  endif()
endif()
tdr_test(engine_7zz_places_test SOURCES real_7zz_places_test.cpp)
tdr_test(engine_7zz_edit_test SOURCES real_7zz_edit_test.cpp real_7zz_edit_names_test.cpp
         real_7zz_extract_names_test.cpp)
# Calls that end: hashes stopped by their callers, files that aren't regular files refused.
tdr_test(engine_7zz_ending_test SOURCES real_7zz_ending_test.cpp)
# Extractions that end badly (cancelled, killed, out of space) leave only whole files.
tdr_test(engine_7zz_safe_writes_test SOURCES real_7zz_safe_writes_test.cpp LABELS slow)
# Passwords tried for the user: the book's and the archive's own, on the real archiver.
tdr_test(engine_7zz_password_book_test SOURCES real_7zz_password_book_test.cpp
         LIBS PkgConfig::CRYPTO)
