// How the module manager reaches script files: it never touches the file
// system itself, but asks one file-access object to turn a requested name
// into a resolved file name, to read that file, and to tell whether a name
// may denote a native module, a script or both. Everything is called on the
// VM's thread only.
#pragma once

#include <string>
#include <vector>

class ISqModulesFileAccess
{
public:
  virtual ~ISqModulesFileAccess() = default;
  // Called exactly once, by the module manager's destructor: an object the
  // manager owns deletes itself here, a static or host-owned one does not.
  virtual void destroy() = 0;
  // Always yields a name (at worst the requested one). `requesting` is the
  // resolved name of the module that asks, or null for the host's own
  // request. The result is the module cache key, its __filename__ and its
  // source name, so two requests for one module must resolve to one text.
  virtual void resolveFileName(const char *requested, const char *requesting, std::string &resolved) = 0;
  // The whole file followed by one zero byte; false with the error text
  // that `require` raises. `requested` serves only for messages.
  virtual bool readFile(const char *resolved, const char *requested, std::vector<char> &bytes, std::string &error) = 0;
  // Both flags arrive set; an implementation clears the ones that cannot
  // apply to the name.
  virtual void getSearchTargets(const char *name, bool &may_be_native, bool &may_be_script) {}
};

// The engine file system's access: disk, arkfs images and named mounts,
// relative names tried under the engine's base paths.
class SqModulesKorvelFileAccess : public ISqModulesFileAccess
{
public:
  // Names that do not end in ".nut" may be scripts too.
  bool allowAnyExtension = false;
  // Resolved names are made absolute.
  bool useAbsolutePath = false;
  bool deleteOnDestroy = false;

  void destroy() override;
  // A ".nut" name is first looked up beside the requesting script; a
  // named-mount name ("%...") never is. A name whose mount is not defined
  // resolves to the empty name, whose read then fails.
  void resolveFileName(const char *requested, const char *requesting, std::string &resolved) override;
  bool readFile(const char *resolved, const char *requested, std::vector<char> &bytes, std::string &error) override;
  // Without allowAnyExtension a ".nut" name may only be a script and any
  // other name only a native module.
  void getSearchTargets(const char *name, bool &may_be_native, bool &may_be_script) override;

  // The default object: every option off, never deleted.
  static SqModulesKorvelFileAccess defaultAccess;

private:
  // Working space of resolveFileName, kept between calls.
  std::vector<char> pathBuf;
};
