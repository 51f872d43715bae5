// The entry points of the two configuration-database libraries, as the
// connectors call them. Each answers an int status, 0 for success. Lists come
// back as null-terminated arrays of null-terminated byte strings and texts as
// null-terminated byte strings; both belong to the library, and the
// connectors copy what they keep.
#pragma once

#include <cstdint>

extern "C" {

// "zerin_vexa.dll": the product-configuration database.
using PcdOpenSessionFn = int (*)(void** session);
using PcdCloseSessionFn = int (*)(void* session);
using PcdGetDomainDataSubdomainsFn = int (*)(void* session, int domainKind, const char* const** subdomains);
using PcdGetDomainDataKeysFn = int (*)(void* session, int domainKind, const char* subdomain, const char* const** keys);
using PcdGetDomainDataFn = int (*)(void* session, int domainKind, const char* subdomain, const char* key,
                                   const char** value);
using PcdSetDomainDataFn = int (*)(void* session, int domainKind, const char* subdomain, const char* key,
                                   const char* value);
using PcdRemoveDomainDataFn = int (*)(void* session, int domainKind, const char* subdomain, const char* key);
using VexaOpenSessionFn = int (*)(void** session);
using VexaCloseSessionFn = int (*)(void* session);
using VexaGetCollectionPayloadsFn = int (*)(void* session, int collection, int flags, const char* const** payloads);
using VexaGetPayloadDataKeysFn = int (*)(void* session, const char* payload, int flags, const char* const** keys);
using VexaGetPayloadDataFn = int (*)(void* session, const char* payload, int flags, const char* key,
                                     const char** value);
using VexaGetPayloadsFn = int (*)(void* session, int first, int second);
using VexaGetLastModTimeFn = int (*)(uint32_t* stamp);
using PcdGetLastModTimeFn = int (*)(uint32_t* stamp);

// "pxr_cdb.dll": the configuration database.
using PxrCdbGetLibVersionFn = int (*)(int* major, int* minor, int* third, int* fourth, int* fifth);
using PxrCdbCreateEntityIteratorFn = int (*)(int collection, int reserved, void** iterator);
using PxrCdbStepEntityIteratorFn = int (*)(void* iterator, const char** entity);
using PxrCdbCreatePropertyIteratorFn = int (*)(int collection, const char* entity, void** iterator);
using PxrCdbStepPropertyIteratorFn = int (*)(void* iterator, const char** name, const char** value);
using PxrCdbReleasePropertyIteratorFn = int (*)(void* iterator);
using PxrCdbReleaseEntityIteratorFn = int (*)(void* iterator);
using PxrCdbGetTickCountFn = int (*)(uint64_t* count);

}  // extern "C"
