/* A test library in place of CRDE2000.DLL whose "getinfo" answers what the file says:
   the file holds "result=R first=F second=S code=C pages=P extra=E" (missing fields
   count as 0). It records each call for the test: the number of calls, the option, the
   name and the value the sixth argument held on entry; then it scribbles over the sixth
   argument, which the bridge must not read. An unreadable file answers -100. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "imagelib/getinfo.h"

#define EXPORT __attribute__((visibility("default")))

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER; /* guards the records */
static int calls;
static int32_t last_option;
static int32_t last_sixth;
static char last_name[1024];

static int32_t Field(const char* text, const char* name) {
  const char* at = strstr(text, name);
  int value = 0;
  if (at) sscanf(at + strlen(name), "%d", &value);
  return value;
}

EXPORT int16_t getinfo(const char* name, int32_t option, int32_t* first, int32_t* second,
                       int16_t* compression, int32_t* sixth, int16_t* pages, uint16_t* extra) {
  char text[512];
  size_t length;
  FILE* file;
  pthread_mutex_lock(&lock);
  ++calls;
  last_option = option;
  last_sixth = *sixth;
  snprintf(last_name, sizeof last_name, "%s", name);
  pthread_mutex_unlock(&lock);
  *sixth = 0x5A5A5A5A;
  file = fopen(name, "rb");
  if (!file) return -100;
  length = fread(text, 1, sizeof text - 1, file);
  text[length] = '\0';
  fclose(file);
  *first = Field(text, "first=");
  *second = Field(text, "second=");
  *compression = (int16_t)Field(text, "code=");
  *pages = (int16_t)Field(text, "pages=");
  *extra = (uint16_t)Field(text, "extra=");
  return (int16_t)Field(text, "result=");
}

/* The records, read by the test once the calls are over. */
EXPORT int fake_getinfo_calls(void) {
  int value;
  pthread_mutex_lock(&lock);
  value = calls;
  pthread_mutex_unlock(&lock);
  return value;
}
EXPORT int32_t fake_last_option(void) {
  int32_t value;
  pthread_mutex_lock(&lock);
  value = last_option;
  pthread_mutex_unlock(&lock);
  return value;
}
EXPORT int32_t fake_last_sixth(void) {
  int32_t value;
  pthread_mutex_lock(&lock);
  value = last_sixth;
  pthread_mutex_unlock(&lock);
  return value;
}
EXPORT const char* fake_last_name(void) { return last_name; }
