#include "platform/clock.h"

#include <cstdint>

#include <time.h>

#include <cstdlib>
#include <cstring>

namespace {

enum class ClockKind { Real, Fake, Scaled };

ClockKind kind = ClockKind::Real;
int64_t fakeMs = 0;         // fake clock: civil milliseconds since 1970-01-01
int64_t scaledStartMs = 0;  // scaled clock: civil start and the real moment it began
int64_t scaledRealStartMs = 0;
int64_t speed = 1;

constexpr int64_t MsPerDay = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

int64_t CivilMs(const ClockTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * MsPerDay +
         ((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000} + t.hundredths * 10;
}

// Turning a clock reading into a date costs more than the reading, and the
// door reads the clock for every line it sends: the date and time of the
// current second are kept and only the hundredths are worked out anew.
int64_t cachedSecond = INT64_MIN;
ClockTime cachedTime{};

ClockTime FromCivilMs(int64_t ms) {
  int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  if (second != cachedSecond) {
    int64_t days = ms / MsPerDay;
    int64_t inDay = ms % MsPerDay;
    if (inDay < 0) {
      inDay += MsPerDay;
      --days;
    }
    ClockTime t{};
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(inDay / 3600000);
    t.minute = static_cast<int>(inDay / 60000 % 60);
    t.second = static_cast<int>(inDay / 1000 % 60);
    cachedTime = t;
    cachedSecond = second;
  }
  ClockTime t = cachedTime;
  t.hundredths = static_cast<int>((ms - second * 1000) / 10);
  return t;
}

// The time of day is read from the kernel's coarse clocks: a few milliseconds
// of resolution is finer than the hundredths the door works in needs, and a
// reading costs a fraction of a precise one (the door reads the clock for
// every line it sends).
int64_t CoarseMonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * int64_t{1000} + now.tv_nsec / 1000000;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Reads exactly count digits at text[at].
bool Digits(const char* text, size_t at, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The time of day now as civil milliseconds since 1970-01-01 (local time).
int64_t CivilNowMs() {
  if (kind == ClockKind::Fake) return fakeMs;
  if (kind == ClockKind::Scaled) return scaledStartMs + (CoarseMonotonicMs() - scaledRealStartMs) * speed;
  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // The local time of the current second is worked out once.
  static time_t localSecond = -1;
  static int64_t localSecondMs = 0;
  if (now.tv_sec != localSecond) {
    tm parts;
    localtime_r(&now.tv_sec, &parts);
    localSecondMs = CivilMs(ClockTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                      parts.tm_min, parts.tm_sec, 0});
    localSecond = now.tv_sec;
  }
  return localSecondMs + now.tv_nsec / 1000000;
}

}  // namespace

ClockTime ClockNow() { return FromCivilMs(CivilNowMs()); }

int32_t ClockMsOfDay() {
  // The coarse clocks move every few milliseconds and lines come far more
  // often: the divisions are done again only when the reading changed.
  static int64_t lastMs = INT64_MIN;
  static int32_t lastOfDay = 0;
  int64_t ms = CivilNowMs();
  if (ms != lastMs) {
    int64_t inDay = ms % MsPerDay;
    if (inDay < 0) inDay += MsPerDay;
    lastOfDay = static_cast<int32_t>(inDay / 10 * 10);
    lastMs = ms;
  }
  return lastOfDay;
}

void UseRealClock() {
  kind = ClockKind::Real;
  speed = 1;
}

void UseFakeClock(const ClockTime& start) {
  kind = ClockKind::Fake;
  speed = 1;
  fakeMs = CivilMs(start);
}

void AdvanceFakeClock(int64_t ms) {
  if (kind == ClockKind::Fake && ms > 0) fakeMs += ms;
}

bool FakeClockInUse() { return kind == ClockKind::Fake; }

bool SetClockFromEnvironment() {
  const char* text = getenv("KORVA_CLOCK");
  if (!text || !*text) return true;
  // YYYY-MM-DD HH:MM:SS
  ClockTime start{};
  size_t length = strlen(text);
  if (length < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return false;
  if (!Digits(text, 0, 4, start.year) || !Digits(text, 5, 2, start.month) ||
      !Digits(text, 8, 2, start.day) || !Digits(text, 11, 2, start.hour) ||
      !Digits(text, 14, 2, start.minute) || !Digits(text, 17, 2, start.second))
    return false;
  if (start.month < 1 || start.month > 12 || start.day < 1 ||
      start.day > DaysInMonth(start.year, start.month) || start.hour > 23 || start.minute > 59 ||
      start.second > 59)
    return false;

  int64_t factor = 1;
  const char* rest = text + 19;
  while (*rest == ' ') ++rest;
  if (*rest) {
    if (*rest != 'x' && *rest != 'X') return false;
    ++rest;
    if (*rest < '1' || *rest > '9') return false;
    char* end = nullptr;
    long long n = strtoll(rest, &end, 10);
    while (*end == ' ') ++end;
    if (*end || n < 1 || n > 1000000) return false;
    factor = n;
  }
  kind = ClockKind::Scaled;
  speed = factor;
  scaledStartMs = CivilMs(start);
  scaledRealStartMs = CoarseMonotonicMs();
  return true;
}

int64_t RealMsFor(int64_t ms) {
  if (ms <= 0 || kind == ClockKind::Fake) return 0;
  return (ms + speed - 1) / speed;
}
