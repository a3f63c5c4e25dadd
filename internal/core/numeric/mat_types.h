// Start-up registrations of the matrix, vector and least-squares types, and
// the installs of the vec:: and mat:: word handlers.
#pragma once

namespace wexel {

class Type;

// The parent of every matrix type, set when it registers.
extern Type* gProtoMatType;

// `ProtoMat` (zero value Int 0).
void createRegisterMatProto();
// The eleven generic matrix types in catalog order.
void CreateRegisterMat2Types();
// ProtoMat and the eleven generic types. Drawing's colour matrix
// (registerMat2CType) follows them, then registerPackedMatrixTypes.
void registerMatrixTypes();
// Mat2i1, Mat2i4.
void registerPackedMatrixTypes();
// ProtoVec, VecNf, VecNfIter.
void registerVecTypes();
// OLSModel, ModelCompareResult.
void registerLeastSquaresTypes();

// Fill the vec:: and mat:: handler tables of the core's hooks from their
// sub_ops.def rows.
struct OpFamilyTables;
void fillVecOps(OpFamilyTables& t);
void fillMatOps(OpFamilyTables& t);

}  // namespace wexel
