# Fails unless the shared library's dynamic symbol table holds only the exported interface:
# names in namespace Orvex (with their type information and virtual tables) and the C functions
# of the hash cache. Internal classes, which every test links statically, must not be there, and
# every function of the interface, with the type information hosts need, must be.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(allowed "^(Orvex::|typeinfo for Orvex::|typeinfo name for Orvex::|vtable for Orvex::|VTT for Orvex::|non-virtual thunk to Orvex::|virtual thunk to Orvex::|icache_[a-z_]+$)")
string(REPLACE "\n" ";" lines "${table}")
set(names "")
set(stray "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    if(NOT name MATCHES "${allowed}")
      list(APPEND stray "${name}")
    endif()
  endif()
endforeach()

if(stray)
  string(REPLACE ";" "\n  " stray_text "${stray}")
  message(FATAL_ERROR "symbols outside the exported interface:\n  ${stray_text}")
endif()
# Every function of the exported interface, by name (the signatures are left to the installed
# host program, which links against them): start-up and logging, each lookup family, the
# utilities, the event loop and the hash cache.
set(required_functions
  # Start-up, configuration and logging
  Orvex::Initialize Orvex::Shutdown Orvex::SetConfiguration Orvex::SetConfigurationData
  Orvex::SetPoller Orvex::OrvexVersion Orvex::TestServerConnection
  Orvex::ConfigData::ConfigData Orvex::ConfigData::ReadConfigFile Orvex::ConfigData::ReadCfg
  Orvex::Log Orvex::SetLogLevel Orvex::LogLevel Orvex::SetLogOutput Orvex::OpenLogFile
  Orvex::StringToLogLevel
  # URL
  Orvex::LookupUrlInfo Orvex::LookupUrlReputation Orvex::LookupWhoisBasic
  Orvex::LookupUrlFromLocalCache Orvex::GetUrlCategory Orvex::GetUrlCategories
  Orvex::GetUrlDatabaseVersion Orvex::GetUrlFileName Orvex::UrlCheckForUpdate
  Orvex::UrlLoadExisting Orvex::UrlToMd5
  # IP
  Orvex::GetIpReputationInfo Orvex::GetIpGeoInfo Orvex::GetIpThreatInfo Orvex::GetIpCategory
  Orvex::ThreatMaskCount Orvex::ThreatMaskFile Orvex::CurrentThreatCount Orvex::IpLoadExisting
  Orvex::IpCheckForUpdate Orvex::GetIpDatabaseVersion Orvex::IpInfo::IpInfo
  Orvex::IpGeoData::IpGeoData Orvex::IpReputationData::IpReputationData
  # Phishing
  Orvex::GetPhishScore Orvex::SubmitPhishQuery Orvex::GetPhishQueryResponse
  Orvex::OrvexPhishing::OrvexPhishing
  # File
  Orvex::GetMd5FileInfo Orvex::GetLocalFileMd5FileInfo
  # Mobile apps
  Orvex::GetMobileAppInfo Orvex::MobileAppInfo::MobileAppInfo Orvex::MobileAppInfo::Reset
  Orvex::AndroidData::AndroidData Orvex::GooglePlayData::GooglePlayData
  Orvex::DetectionData::DetectionData
  # CDB
  Orvex::CdbLookupUrlStats Orvex::CdbLookupIpStats Orvex::CdbLookupAppStats
  Orvex::CdbLookupFileStats Orvex::CdbLookupUrlConn Orvex::CdbLookupIpConn
  Orvex::CdbLookupAppConn Orvex::CdbLookupFileConn Orvex::IsValidThreatLevel
  Orvex::CdbInfo::CdbInfo Orvex::CdbUrlInfo::CdbUrlInfo Orvex::CdbIpInfo::CdbIpInfo
  Orvex::CdbAppInfo::CdbAppInfo Orvex::CdbFileInfo::CdbFileInfo Orvex::CdbIpEntry::CdbIpEntry
  Orvex::CdbLocation::CdbLocation Orvex::CdbUrlStatsRequest::CdbUrlStatsRequest
  Orvex::CdbIpStatsRequest::CdbIpStatsRequest Orvex::CdbAppStatsRequest::CdbAppStatsRequest
  Orvex::CdbFileStatsRequest::CdbFileStatsRequest
  Orvex::CdbConnectionRequest::CdbConnectionRequest
  # Utilities
  Orvex::StringToIp Orvex::IpToString Orvex::IsIp Orvex::IsPrivateIp Orvex::IsLocalhost
  Orvex::MD5_Init Orvex::MD5_Update Orvex::MD5_Final Orvex::md5_context_to_string
  Orvex::md5_string Orvex::md5_strtokey Orvex::md5_hashtokey Orvex::DbDir Orvex::DbPath
  Orvex::GetFileList Orvex::MakeDirectory Orvex::RemoveFile Orvex::VerifyChecksum
  Orvex::GetFileSize
  # Event loop
  Orvex::SelectPoll::SelectPoll Orvex::SelectPoll::CreateTimer Orvex::SelectPoll::DestroyTimer
  Orvex::SelectPoll::Monitor Orvex::SelectPoll::Remove Orvex::SelectPoll::EventLoop
  Orvex::SelectPoll::Exit)
# Objects: the type information and virtual tables of the classes a host derives from or
# dynamic_casts, the hash cache's C functions, and the crawl-speed names.
set(required_objects
  "typeinfo for Orvex::CdbInfo" "typeinfo for Orvex::CdbUrlInfo" "typeinfo for Orvex::CdbIpInfo"
  "typeinfo for Orvex::CdbAppInfo" "typeinfo for Orvex::CdbFileInfo"
  "typeinfo for Orvex::SelectPoll" "vtable for Orvex::CdbInfo" "vtable for Orvex::SelectPoll"
  icache_create icache_destroy icache_set_data_destructor icache_set_ttl icache_add
  icache_add_str icache_lookup icache_lookup_str icache_remove icache_remove_str icache_purge
  icache_resize icache_calc_record_count icache_analyze
  Orvex::OrvexPhishing::Slow Orvex::OrvexPhishing::Medium Orvex::OrvexPhishing::Fast)
set(missing "")
foreach(required IN LISTS required_functions)
  # A function's demangled name is its qualified name, then "(" or an "[abi:...]" tag.
  set(found FALSE)
  foreach(name IN LISTS names)
    string(FIND "${name}" "${required}(" at_call)
    string(FIND "${name}" "${required}[abi:" at_tag)
    if(at_call EQUAL 0 OR at_tag EQUAL 0)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing "${required}")
  endif()
endforeach()
foreach(required IN LISTS required_objects)
  list(FIND names "${required}" found)
  if(found EQUAL -1)
    list(APPEND missing "${required}")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing_text "${missing}")
  message(FATAL_ERROR "exported symbols missing:\n  ${missing_text}")
endif()
foreach(internal "Orvex::Configuration::" "Orvex::Task::" "Orvex::CriticalSection::"
                 "Orvex::StrICmp" "Orvex::SetSyslogSink")
  foreach(name IN LISTS names)
    string(FIND "${name}" "${internal}" at)
    if(at EQUAL 0)
      message(FATAL_ERROR "internal symbol exported: ${name}")
    endif()
  endforeach()
endforeach()
list(LENGTH names count)
message(STATUS "${count} exported symbols, all in the exported interface")
