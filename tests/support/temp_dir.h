// A temporary directory for files that a test writes (register maps), removed with its contents
// when the object goes. Dir() ends with the path separator, as PLC_Init's pszConfigDir does.
#pragma once

#include <string>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Dir() const { return dir_; }
    // Dir() followed by the name.
    std::string Path(const std::string& name) const { return dir_ + name; }
    // Writes the text as the file's whole content; false on failure.
    bool Write(const std::string& name, const std::string& text) const;
    // Writes the map text as ModbusRegMap.xml.
    bool WriteRegMap(const std::string& text) const { return Write("ModbusRegMap.xml", text); }

  private:
    std::string dir_;
};

// The text of a file, or empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
