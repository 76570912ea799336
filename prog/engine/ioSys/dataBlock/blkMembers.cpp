// DataBlock's own names for the loading entry points and the binary writers;
// each hands over to the one implementation in namespace dblk.
#include <ioSys/kvl_dataBlockBinary.h>
#include <ioSys/kvl_dataBlockText.h>

// The block is reset before the name is checked, so a failed open loses the old content and clears
// FLAG_VALID. A name without an extension that cannot be opened is tried again with ".blk" added.
bool DataBlock::load(const char *fname, dblk::IFileNotify *notify) { return dblk::load(*this, fname, notify); }

bool DataBlock::loadFromStream(IGenLoad &crd, const char *fname, dblk::IFileNotify *notify, int64_t size_hint)
{
  return dblk::load_from_stream(*this, crd, fname, notify, size_hint);
}

// Text ends at its first NUL even when len is larger. A block with FLAG_BINARY_ONLY is refused
// before its content is touched; otherwise empty text gives a valid, empty block.
bool DataBlock::loadText(const char *text, int len, const char *fname, dblk::IFileNotify *notify)
{
  return dblk::load_text(*this, text, len, fname, notify);
}

bool DataBlock::loadBinaryDump(IGenLoad &crd, SharedHashNameMap *shared, bool indexed)
{
  return dblk::load_binary_dump(*this, crd, shared, indexed);
}

bool DataBlock::saveToStream(IGenSave &cwr) const { return dblk::save_to_stream(*this, cwr); }

bool DataBlock::saveToBinStream(IGenSave &cwr, const SharedHashNameMap *shared, bool indexed) const
{
  return dblk::save_to_bin_stream(*this, cwr, shared, indexed);
}

bool DataBlock::saveToBinStreamWithoutNames(const DataBlock &names_of, IGenSave &cwr, bool indexed) const
{
  return dblk::save_to_bin_stream_without_names(*this, names_of, cwr, indexed);
}

// The resolver is one global shared by all blocks, so this also changes later includes elsewhere;
// a null or empty root_dir becomes ".".
void DataBlock::setRootIncludeResolver(const char *root_dir) { dblk::set_root_include_resolver(root_dir); }
