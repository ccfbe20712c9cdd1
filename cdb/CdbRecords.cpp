// Constructors and destructors of the CDB records, out of line so that the records' type
// information and virtual tables live in the library.
#include "orvex/CdbLookup.h"

namespace Orvex {

CdbInfo::CdbInfo(CdbInfoType kind) : type(kind) {}
CdbInfo::~CdbInfo() = default;

CdbIpEntry::CdbIpEntry() : uri(), reputation(0) {}

CdbLocation::CdbLocation() : counts() {}

CdbUrlInfo::CdbUrlInfo()
    : CdbInfo(CdbUrlType),
      num_pics(0),
      num_js(0),
      num_files(0),
      num_exe(0),
      popularity(0),
      reputation(0) {}
CdbUrlInfo::~CdbUrlInfo() = default;

CdbIpInfo::CdbIpInfo() : CdbInfo(CdbIpType), ip(), threat_mask(0), reputation(0) {}
CdbIpInfo::~CdbIpInfo() = default;

CdbAppInfo::CdbAppInfo() : CdbInfo(CdbAppType), reputation(0) {}
CdbAppInfo::~CdbAppInfo() = default;

CdbFileInfo::CdbFileInfo()
    : CdbInfo(CdbFileType),
      quelo_file_size(0),
      file_size(0),
      quelo_detection_date(0),
      quelo_last_seen_date(0),
      quelo_pc_count(0),
      crc32(0),
      reputation(0),
      is_external(false) {}
CdbFileInfo::~CdbFileInfo() = default;

CdbUrlStatsRequest::CdbUrlStatsRequest()
    : url(),
      virtuallyhosted(),
      outlink(),
      domain(),
      file(),
      app(),
      requestid(0),
      status(StatusPending) {}
CdbUrlStatsRequest::~CdbUrlStatsRequest() = default;

CdbIpStatsRequest::CdbIpStatsRequest()
    : ip(), virtuallyhosted(), app(), ip_classC(), requestid(0), status(StatusPending) {}
CdbIpStatsRequest::~CdbIpStatsRequest() = default;

CdbAppStatsRequest::CdbAppStatsRequest()
    : domain(), ip_classC(), requestid(0), status(StatusPending) {}
CdbAppStatsRequest::~CdbAppStatsRequest() = default;

CdbFileStatsRequest::CdbFileStatsRequest()
    : app(), domain(), ip_classC(), requestid(0), status(StatusPending) {}
CdbFileStatsRequest::~CdbFileStatsRequest() = default;

CdbConnectionRequest::CdbConnectionRequest()
    : section(CdbVirtuallyHosted), threat_level(0), limit(0), requestid(0), status(StatusPending) {}
CdbConnectionRequest::~CdbConnectionRequest() = default;

}  // namespace Orvex
