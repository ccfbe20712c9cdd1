// libOrvexSdk: classification of URLs, IPv4 addresses, files and mobile apps for network devices.
// This is the one header a host includes.
#ifndef ORVEX_SDK_H
#define ORVEX_SDK_H

#include "orvex/CdbLookup.h"
#include "orvex/ConfigData.h"
#include "orvex/Export.h"
#include "orvex/FileLookup.h"
#include "orvex/FileUtil.h"
#include "orvex/Frame.h"
#include "orvex/IpInfo.h"
#include "orvex/IpLookup.h"
#include "orvex/IpUtil.h"
#include "orvex/Log.h"
#include "orvex/LookupStatus.h"
#include "orvex/Md5.h"
#include "orvex/MobileLookup.h"
#include "orvex/Phishing.h"
#include "orvex/Poll.h"
#include "orvex/Url.h"
#include "orvex/UrlLookup.h"
#include "orvex/UrlToMd5.h"
#include "orvex/UrlWhois.h"
#include "orvex/icache.h"

#endif
