# The URL-text benchmark compares the public-suffix lookup with libpsl's (benchmark only).
if(TARGET UrlTextBench)
  pkg_check_modules(LIBPSL IMPORTED_TARGET libpsl)
  if(LIBPSL_FOUND)
    target_link_libraries(UrlTextBench PRIVATE PkgConfig::LIBPSL)
    target_compile_definitions(UrlTextBench PRIVATE ORVEX_HAVE_LIBPSL=1)
  endif()
endif()
# The URL database benchmark writes its databases with the test-support fixture writer.
if(TARGET UrlDbBench)
  target_sources(UrlDbBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/UrlDbFixture.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
  target_link_libraries(UrlDbBench PRIVATE OpenSSL::Crypto)
endif()
# The engine benchmark runs its lookups against the fake cloud service of the test support.
if(TARGET EngineBench AND TARGET orvex_test_support)
  target_link_libraries(EngineBench PRIVATE orvex_test_support)
endif()
# The URL lookup benchmark runs its lookups against the fake cloud service of the test support.
if(TARGET UrlLookupBench AND TARGET orvex_test_support)
  target_link_libraries(UrlLookupBench PRIVATE orvex_test_support)
endif()
# The IP database benchmark writes its databases with the test-support fixture writer.
if(TARGET IpDbBench)
  target_sources(IpDbBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/IpDbFixture.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
endif()
# The reply-matching benchmark runs every family's batch against the fake cloud service.
if(TARGET ReplyMatchBench AND TARGET orvex_test_support)
  target_link_libraries(ReplyMatchBench PRIVATE orvex_test_support)
endif()
# The install benchmark writes its database with the test-support fixture writer.
if(TARGET InstallBench)
  target_sources(InstallBench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/IpDbFixture.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
endif()
