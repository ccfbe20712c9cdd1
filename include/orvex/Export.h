// Visibility of the exported interface. Everything else in the library is hidden.
#ifndef ORVEX_EXPORT_H
#define ORVEX_EXPORT_H

#if defined(__GNUC__)
#define ORVEX_API __attribute__((visibility("default")))
#else
#define ORVEX_API
#endif

#endif
