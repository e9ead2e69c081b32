// The monitor's reading of the maker's version database: table "swupdate"
// on a MariaDB/MySQL server, one row per product (the first row found counts):
//
//   SWNAME  text     product name, "Orvane"
//   SWVER   text     newest version, compared as text
//   FNAME   text     file name of the setup program
//   FSIZE   number   its size in bytes; 0 or less: no file
//   SWFILE  blob     the setup program
//   SHA256  text     optional: hexadecimal SHA-256 digest of SWFILE
//
// Server, port, database name and account are settings of the program
// (section "Startup", settingskeys::kKeyUpdateDb*); the password is used for
// the login only, never shown or logged. Every statement takes bound values.
//
// Each public procedure traps its own failures and shows them in a box with
// OK and no icon (see the member comments), then ends normally; the mouse
// pointer is the hourglass while a query runs. Creating the object connects;
// destroying it closes the recordset and then the connection.
#pragma once

#include <QString>
#include <memory>

class QSqlQuery;

class clsSwUpdateDB {
 public:
  clsSwUpdateDB();
  ~clsSwUpdateDB();
  clsSwUpdateDB(const clsSwUpdateDB&) = delete;
  clsSwUpdateDB& operator=(const clsSwUpdateDB&) = delete;

  // Stored with a trailing "/"; nothing else uses it.
  void SetFoldername(const QString& folder);
  // The product whose row the queries read.
  void SetProjectname(const QString& project) { ProjectName = project; }

  // SWVER of the product's row; "" when there is none or the query failed
  // ("Error retrieving the update: " + description + " [" + number + "]").
  QString GetAvailVersion();
  // FNAME of the row the last GetAvailVersion found, cut to its base name;
  // "" when none was found or the name names no file. Runs no query.
  QString GetAvailUpdFileName() const;
  // Saves SWFILE of the product's row to path, replacing a file there. True
  // only when the row has a file (FSIZE > 0), the bytes received are exactly
  // FSIZE, they match SHA256 when the row carries one, and the whole file is
  // written; a failed call leaves an earlier file at path as it was.
  bool GetRemoteUpdateFiles(QString& path);

  bool Found() const { return Found_; }

 private:
  bool OpenCloudCN();
  void CloseCloudCN();
  void CloseCloudRS();
  bool IsOpen() const;

  QString ConnectionName;  // of this object's QSqlDatabase
  std::unique_ptr<QSqlQuery> CloudRs;
  QString FolderName;
  QString ProjectName;
  bool Found_ = false;
  QString FoundFileName;
};
