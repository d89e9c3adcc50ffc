// The board's files: PCBOARD.SYS, the caller's USERS record and PCBOARD.DAT,
// read at start-up and written back at the end of the call.
#pragma once

#include <cstdint>
#include <string>

// PCBOARD.SYS offsets.
namespace pcbsys {
constexpr int Display = 0, Printer = 2, PageBell = 4, CallerAlarm = 6, SysopNext = 8,
              ErrorCorrecting = 9, Graphics = 11, PortSpeed = 13, ConnectSpeed = 18,
              UserRecordNumber = 23, FirstName = 25, LogonMinutes = 52, LogonTime = 56,
              TimeLimit = 61, Conference = 65, TimeCredit = 78, Language = 80, FullName = 84,
              MinutesLeft = 109;
}
// USERS record offsets.
namespace users {
constexpr int City = 25, Password = 49, BusinessPhone = 61, HomePhone = 74, DateLastOn = 87,
              TimeLastOn = 93, SecurityLevel = 107, TimesOn = 108, PageLength = 110,
              Uploads = 111, Downloads = 113, Comment1 = 123, Comment2 = 153,
              MinutesToday = 183, ExpirationDate = 185, ExpiredLevel = 191,
              LastConference = 192, BytesDownloaded = 208, BytesUploaded = 216,
              HotKeyFlags = 392, ConferenceMacro = 393, ArchiveNumber = 394;
}

int16_t GetInt16(const uint8_t* record, int offset);
void SetInt16(uint8_t* record, int offset, int16_t value);
std::string GetText(const uint8_t* record, int offset, int width);
void PutField(uint8_t* field, const std::string& text, int width);
std::string TodayDate();                       // YYMMDD
std::string PcbDateText(const std::string& yymmdd);  // MM-DD-YY
std::string KText(const uint8_t mbf[8]);

void ReadPcbSys(const std::string& path);
void ReadPcbDat(const std::string& doorDir);
void LoadUser(const std::string& hostType);
bool ReadUserRecord(uint8_t* record, int16_t number, const std::string& hostType);
void WriteUserRecord(const uint8_t* record, int16_t number);
void RollUserDate();
void SaveUser(const std::string& hostType);
void WritePcbSys();
void ClearPcbSys();

// The line reader (one line file open at a time).
void OpenLineFile(const std::string& name);
void CloseLineFile();
void ReadLineField(std::string& text, int width);
void ReadDataLine(std::string& text, int width);
void ReadLineInt(int16_t& number);
void ReadLineFlag(bool& flag);
void ReadLineHeap(std::string& text);
// A line naming a file: whole up to the host's limit, longer ones refused where used.
void ReadLinePath(std::string& text);
void SkipLine();
void SkipLines(int n);
