// CEBML: the EBML header (ID 0x1A45DFA3), the first child of the engine.
//
// Parsed with the leaf loop. Its Parse needs the needed-size pointer and writes the element's data
// size into it. It is complete when DocType is exactly "matroska" or "webm"; the version values are
// stored, and the open refuses a file whose EBMLReadVersion is above 1 (engine/open.cpp).
#pragma once

#include <cstdint>

#include "ebml/element.h"

class CEBML : public CBaseElement {
 public:
  CEBML();

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override;

  std::uint64_t m_version = 0;
  std::uint64_t m_readVersion = 0;
  std::uint64_t m_maxIdLength = 0;
  std::uint64_t m_maxSizeLength = 0;
  ValueBuffer m_docType;
  std::uint64_t m_docTypeVersion = 0;
  std::uint64_t m_docTypeReadVersion = 0;

  static constexpr ChildSpec<CEBML> kChildren[] = {
      child::Unsigned(EbmlId::EBMLVersion, &CEBML::m_version, 1),
      child::Unsigned(EbmlId::EBMLReadVersion, &CEBML::m_readVersion, 1),
      child::Unsigned(EbmlId::EBMLMaxIDLength, &CEBML::m_maxIdLength, 4),
      child::Unsigned(EbmlId::EBMLMaxSizeLength, &CEBML::m_maxSizeLength, 8),
      child::Text(EbmlId::DocType, &CEBML::m_docType, "matroska"),
      child::Unsigned(EbmlId::DocTypeVersion, &CEBML::m_docTypeVersion, 1),
      child::Unsigned(EbmlId::DocTypeReadVersion, &CEBML::m_docTypeReadVersion, 1),
  };
};
