/*
 * VORAD32: discovery of network printers on IPv4 networks.
 *
 * The host starts the library with Startup, adds search targets with AddSearchAddress, chooses
 * the search effort with SetOptions or AdvancedSettings and runs one blocking StartSearch on a
 * thread of its own. Devices and progress arrive through the ResultCallback on that same thread;
 * StopSearch, called from another thread, cancels the search. Shutdown stops the library.
 *
 * Every record that crosses this interface is byte-packed with little-endian integers. Addresses
 * and masks are 32-bit numbers in host byte order (the first dotted octet is the most significant),
 * except the address of a device record, which keeps network byte order.
 */
#ifndef VORAD32_H
#define VORAD32_H

#include <stdint.h>

/* The version of this header, which is the library's: a host compares it with the version of
 * the library that it loaded (the DLL's version resource, the .so's file name). */
#define VORAD32_VERSION_MAJOR 0
#define VORAD32_VERSION_MINOR 1
#define VORAD32_VERSION_PATCH 0
#define VORAD32_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#define VORAD_CALL __stdcall
#if defined(VORAD32_BUILDING)
#define VORAD_API __declspec(dllexport)
#else
#define VORAD_API __declspec(dllimport)
#endif
#else
#define VORAD_CALL
#if defined(VORAD32_BUILDING)
#define VORAD_API __attribute__((visibility("default")))
#else
#define VORAD_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of AddSearchAddress. */
#define AD_ERR_ADDRESS 303 /* the address cannot be a target */
#define AD_ERR_MASK 304    /* the mask is too short for the address's class, or not contiguous */

/* Target types of a SearchAddress. */
#define AD_TYPE_HOST 401 /* one host */
#define AD_TYPE_DISCOVER_MASK                                                              \
  402                      /* a network whose mask is learnt by ICMP address-mask requests \
                            */
#define AD_TYPE_SUBNET 403 /* a network with the given mask */

/* Commands of a SettingsRecord. */
#define AD_SET_SETTINGS 404 /* store level, threads, timeout and retries as given */
#define AD_APPLY_LEVEL 405  /* write the level's preset into the output record */
#define AD_GET_SETTINGS 406 /* read the current options */

/* Reasons for which a search ends early (see the diagnostic log). */
#define AD_CANCELLED 12345       /* StopSearch was called: StartSearch returns 0 */
#define AD_INIT_FAILURE 12346    /* the search could not be set up: StartSearch returns 1 */
#define AD_GENERAL_FAILURE 12347 /* the sweep could not go on: StartSearch returns 1 */

/* The UDP port to which the probe datagram is sent. */
#define AD_PROBE_PORT 9200

/* The first word of a device record; progress records carry 0 to 100 there. */
#define AD_DEVICE_RECORD_TAG (-1)
#define AD_PROGRESS_RECORD_SIZE 16
#define AD_COMMUNITY_NAME_SIZE 80

#pragma pack(push, 1)

/* The record of AdvancedSettings. */
typedef struct SettingsRecord {
  uint32_t Command;     /* AD_SET_SETTINGS, AD_APPLY_LEVEL or AD_GET_SETTINGS */
  uint32_t SearchLevel; /* 1 to 10 select a preset; any other value selects the fallback row */
  uint32_t MinLevel;    /* written by the library: 1 */
  uint32_t MaxLevel;    /* written by the library: 10 */
  uint32_t MaxThreads;  /* probes running at once */
  uint32_t TimeoutMs;   /* wait for an answer after each send */
  uint32_t Retries;     /* sends per probe */
} SettingsRecord;

/* One search target. */
typedef struct SearchAddress {
  uint32_t Address; /* host byte order */
  uint32_t Mask;    /* host byte order; checked and used for AD_TYPE_SUBNET only */
  uint32_t Type;    /* AD_TYPE_HOST, AD_TYPE_DISCOVER_MASK or AD_TYPE_SUBNET */
} SearchAddress;

/* The header of a buffer of targets: Count SearchAddress entries follow it without a gap. */
typedef struct SearchAddressBuffer {
  uint32_t Count;
} SearchAddressBuffer;

/* The entries behind a SearchAddressBuffer header. */
#define AD_SEARCH_ADDRESS_ENTRIES(buffer) ((SearchAddress*)((unsigned char*)(buffer) + 4))
/* The size in bytes of a buffer of n entries. */
#define AD_SEARCH_ADDRESS_BUFFER_SIZE(n) (4u + 12u * (uint32_t)(n))

/* Per-search flags: nonzero means on. */
typedef struct SearchFlags {
  uint32_t ProbeHostMasks; /* learn each host target's network and search it too */
  uint32_t LocalNetwork;   /* search the local host's natural network instead of the targets */
} SearchFlags;

/* A progress record, 16 bytes. */
typedef struct ProgressRecord {
  int32_t Percentage;  /* 0 to 100 */
  int32_t Zero;        /* always 0 */
  uint8_t Reserved[8]; /* no defined content */
} ProgressRecord;

/*
 * The fixed part of a device record. Behind it stand the name area and the 80-byte community
 * field; the callback's size is Length + 8. The name area has three forms:
 *   unnamed:      byte 12 is 0, byte 13 is 0                        (94-byte record)
 *   resolved:     byte 12 is 0, the name from byte 13, then one 0    (94 + name length)
 *   no host name: "NoHostName" from byte 12, then two 0             (104-byte record)
 * The community field always begins at byte Length - 72.
 */
typedef struct DeviceRecord {
  int32_t Tag;      /* AD_DEVICE_RECORD_TAG */
  int32_t Length;   /* bytes that follow this field: 86 + name length */
  uint32_t Address; /* network byte order: the first octet comes first */
} DeviceRecord;

#pragma pack(pop)

/* The device's name: empty for an unnamed record. */
#define AD_DEVICE_NAME(record) \
  ((const char*)(record) + (((const unsigned char*)(record))[12] ? 12 : 13))
/* The community name of a device record. */
#define AD_DEVICE_COMMUNITY(record) \
  ((const char*)(record) + ((const DeviceRecord*)(record))->Length - 72)

/*
 * Receives every record of a search, on the thread that called StartSearch; calls never overlap.
 * The record is valid only during the call. Tell the kinds apart by the size (16 for progress) or
 * by the first word (AD_DEVICE_RECORD_TAG for a device).
 */
typedef void(VORAD_CALL* ResultCallback)(const void* record, int32_t size);

/* Receives the accepted targets of one AddSearchAddress call, once, before it returns. */
typedef void(VORAD_CALL* EchoCallback)(const void* buffer, int32_t size);

/* Starts the library: 1 on success, 0 on failure. */
VORAD_API int32_t VORAD_CALL Startup(void);
/* Stops a started library: 1 when it stopped it, 0 when it was not started. A search under way
 * ends as failed, and once Shutdown has returned none of its callbacks runs or begins: it waits
 * for one under way (five seconds at the most), unless it is called from that callback. */
VORAD_API int32_t VORAD_CALL Shutdown(void);

/* Stores the four options unchanged. A running search keeps the maxThreads it started with and
 * holds retries and timeoutMs set under it within its own start values and the level presets. */
VORAD_API void VORAD_CALL SetOptions(uint32_t maxThreads, uint32_t retries, uint32_t timeoutMs,
                                     uint32_t searchLevel);
/* Reads the four options. */
VORAD_API void VORAD_CALL GetOptions(uint32_t* maxThreads, uint32_t* retries, uint32_t* timeoutMs,
                                     uint32_t* searchLevel);
/* Runs the command of *input; input and output may be one record. 0 when done, 1 when refused. */
VORAD_API uint16_t VORAD_CALL AdvancedSettings(const SettingsRecord* input, SettingsRecord* output,
                                               uint16_t* size);

/* Adds targets; 0 when all were accepted (with an echo), the lowest-index rejection's status,
 * or 1 when no echo callback was given. */
VORAD_API uint16_t VORAD_CALL AddSearchAddress(const SearchAddressBuffer* targets,
                                               EchoCallback echo);
/* Removes the first listed target of each given address. Always 0. */
VORAD_API uint16_t VORAD_CALL DeleteSearchAddress(const SearchAddressBuffer* targets);

/* Runs one search; 0 when it ended or was cancelled, 1 when it failed. */
VORAD_API uint16_t VORAD_CALL StartSearch(int32_t resolveNames, const SearchFlags* flags,
                                          ResultCallback callback);
/* Asks the running search to stop: nonzero when a search was told. No callback of it begins
 * afterwards, but for one already on its way as this returns. */
VORAD_API int32_t VORAD_CALL StopSearch(void);

/* Turns the diagnostic log on with a new, empty file: 1 on success, 0 otherwise. */
VORAD_API int32_t VORAD_CALL StartLogging(void);
/* Writes what is queued and closes the log. Always 1. */
VORAD_API int32_t VORAD_CALL StopLogging(void);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(SettingsRecord) == 28, "SettingsRecord is 28 bytes");
static_assert(sizeof(SearchAddress) == 12, "SearchAddress is 12 bytes");
static_assert(sizeof(SearchAddressBuffer) == 4, "SearchAddressBuffer header is 4 bytes");
static_assert(sizeof(SearchFlags) == 8, "SearchFlags is 8 bytes");
static_assert(sizeof(ProgressRecord) == 16, "ProgressRecord is 16 bytes");
static_assert(sizeof(DeviceRecord) == 12, "DeviceRecord's fixed part is 12 bytes");
#else
/* C and C++98: an array of negative size fails to compile. */
typedef char vorad_settings_record_size[(sizeof(SettingsRecord) == 28) ? 1 : -1];
typedef char vorad_search_address_size[(sizeof(SearchAddress) == 12) ? 1 : -1];
typedef char vorad_search_address_buffer_size[(sizeof(SearchAddressBuffer) == 4) ? 1 : -1];
typedef char vorad_search_flags_size[(sizeof(SearchFlags) == 8) ? 1 : -1];
typedef char vorad_progress_record_size[(sizeof(ProgressRecord) == 16) ? 1 : -1];
typedef char vorad_device_record_size[(sizeof(DeviceRecord) == 12) ? 1 : -1];
#endif

#endif /* VORAD32_H */
